/*
 * Drives a GLSL program wrapper whose source comes from SetVertexCode and SetFragmentCode or from
 * files. Build compiles and links and prints any info log to stdout; on failure it leaves every
 * handle and the status at zero. Bind makes the program current and then applies each added
 * ShaderVar in the order added, each reading a value the caller owns at that moment, and Unbind
 * returns to program 0. The smooth variables ease toward their values the way Smoother does, so
 * repeated Binds show the approach. A Clone shares the handles but not the variables, and with
 * GLSL reported missing, Bind only applies the variables.
 */
#include "platform/ShaderDoubleVar.h"
#include "platform/ShaderFloat3SmoothVar.h"
#include "platform/ShaderFloat3Var.h"
#include "platform/ShaderFloat4SmoothVar.h"
#include "platform/ShaderFloat4Var.h"
#include "platform/ShaderFloatSmoothVar.h"
#include "platform/ShaderFloatVar.h"
#include "platform/ShaderIntVar.h"
#include "platform/ShaderProgram.h"

#include "support/CapsOverride.h"
#include "support/GLTestContext.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

namespace {

// Variables are handled as ShaderVar pointers and are subclassed below, so the build fails if the
// base loses its virtual destructor.
static_assert(std::has_virtual_destructor_v<ShaderVar>);

// A vertex shader that compiles and links with kFragment.
const char* const kVertex =
    "#version 120\n"
    "void main() { gl_Position = ftransform(); }\n";
// Every uniform feeds gl_FragColor, because GLSL compilers may drop unused uniforms, and
// GetUniformLocation would then answer -1 for them.
const char* const kFragment =
    "#version 120\n"
    "uniform float f1; uniform int i1; uniform vec3 v3; uniform vec4 v4; uniform float d1;\n"
    "uniform float s1; uniform vec3 s3; uniform vec4 s4;\n"
    "void main() {\n"
    "  gl_FragColor = vec4(f1 + float(i1) + d1 + s1, v3.x + s3.x, v4.x + s4.x, 1.0);\n"
    "}\n";

class ShaderPrograms : public tvtest::GLTest {
protected:
    // Builds a program and answers what it printed.
    static std::string BuildPrinting(ShaderProgram& p) {
        // Captures what Build writes to stdout; the flush pushes buffered output into the capture
        // before it is taken.
        tvtest::StdoutCapture out;
        p.Build();
        std::fflush(stdout);
        return out.Take();
    }
    static GLint CurrentProgram() {
        GLint p = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &p);
        return p;
    }
    static std::vector<float> Uniform(GLhandleARB program, int location, int count) {
        // Prefilled with -99 so any component the query leaves unwritten stands out; only the
        // first count values are kept.
        std::vector<float> v(4, -99.0f);
        glGetUniformfvARB(program, location, v.data());
        v.resize(count);
        return v;
    }
};

TEST_F(ShaderPrograms, BuildFailuresPrintAndLeaveHandlesZero) {
    struct Case {
        const char* what;
        const char* vertex;
        const char* fragment;
        const char* printedStart;  // what the output begins with
    };
    // Each case fails at a different stage: vertex compile, fragment compile or link. The expected
    // output starts with that stage's label, followed by the info log.
    const Case cases[] = {
        {"vertex syntax error", "#version 120\nvoid main() { gl_Position = ; }\n", kFragment,
         "Vertex Code Error:Shader InfoLog ("},
        {"fragment syntax error", kVertex, "#version 120\nvoid main() { gl_FragColor = }\n",
         "Fragment Code Error:Shader InfoLog ("},
        {"link error (no main)", "#version 120\nvoid f() {}\n", kFragment, "Program InfoLog ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShaderProgram p(u"broken");
        p.SetVertexCode(c.vertex);
        p.SetFragmentCode(c.fragment);
        const std::string printed = BuildPrinting(p);
        // rfind at position 0 is a prefix test: it answers 0 only when printed starts with
        // printedStart.
        EXPECT_EQ(printed.rfind(c.printedStart, 0), 0u) << "[" << printed << "]";
        EXPECT_EQ(p.ProgramHandle(), 0u);
        EXPECT_EQ(p.VertexHandle(), 0u);
        EXPECT_EQ(p.FragmentHandle(), 0u);
        EXPECT_EQ(p.Status(), 0);
        // Bound, it falls back to fixed function.
        p.Bind();
        // Program 0 stays current while the failed program is bound.
        EXPECT_EQ(CurrentProgram(), 0);
        p.Unbind();
    }
}

TEST_F(ShaderPrograms, VertexErrorCreatesNoFragmentShader) {
    ShaderProgram p(u"broken");
    p.SetVertexCode("#version 120\nvoid main() { nonsense }\n");
    p.SetFragmentCode(kFragment);
    // Creating and deleting a vertex shader object shows which handle the next one will get.
    GLhandleARB next = glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    glDeleteObjectARB(next);
    BuildPrinting(p);
    // The failed vertex shader took the next name and gave it back; nothing else was made.
    for (GLhandleARB n = next; n < next + 3; ++n) EXPECT_FALSE(glIsShader(n)) << n;
}

TEST_F(ShaderPrograms, EmptyVertexCodePrintsOnlyTheError) {
    ShaderProgram p(u"empty");
    p.SetFragmentCode(kFragment);
    // With no vertex code, only the label is printed, with no info log, and the fragment shader is
    // never compiled.
    EXPECT_EQ(BuildPrinting(p), "Empty Code Error:");
    EXPECT_EQ(p.ProgramHandle(), 0u);
    EXPECT_EQ(p.FragmentHandle(), 0u);
}

TEST_F(ShaderPrograms, GoodProgramAppliesEveryVariableKindInOrder) {
    ShaderProgram p(u"good");
    p.SetVertexCode(kVertex);
    p.SetFragmentCode(kFragment);
    // A successful Build prints nothing.
    EXPECT_EQ(BuildPrinting(p), "");
    ASSERT_NE(p.ProgramHandle(), 0u);
    EXPECT_NE(p.Status(), 0);

    const int f1 = p.GetUniformLocation("f1");
    ASSERT_GE(f1, 0);
    EXPECT_EQ(p.GetUniformLocation("missing"), -1);
    // Looking up a location does not leave the program current.
    EXPECT_EQ(CurrentProgram(), 0);

    float first = 0.25f, second = 0.75f;
    int32_t i1 = 7;
    float v3[3] = {1, 2, 3};
    float v4[4] = {4, 5, 6, 7};
    double d1 = 0.1;
    float s1 = 0.1f;
    float s3[3] = {0, 0, 0};
    float s4[4] = {1, 0.5f, 0.1f, 0};
    // Two variables on one location: the later one wins, so the list runs in order.
    ShaderFloatVar a(f1, &first), b(f1, &second);
    ShaderIntVar vi(p.GetUniformLocation("i1"), &i1);
    ShaderFloat3Var vv3(p.GetUniformLocation("v3"), v3);
    ShaderFloat4Var vv4(p.GetUniformLocation("v4"), v4);
    ShaderDoubleVar vd(p.GetUniformLocation("d1"), &d1);
    ShaderFloatSmoothVar vs1(p.GetUniformLocation("s1"), &s1, 5.0, 0.95);
    ShaderFloat3SmoothVar vs3(p.GetUniformLocation("s3"), s3, 5.0, 0.95);
    ShaderFloat4SmoothVar vs4(p.GetUniformLocation("s4"), s4, 5.0, 0.95);
    for (ShaderVar* v :
         std::initializer_list<ShaderVar*>{&a, &b, &vi, &vv3, &vv4, &vd, &vs1, &vs3, &vs4})
        p.AddVariable(v);

    p.Bind();
    EXPECT_EQ(CurrentProgram(), static_cast<GLint>(p.ProgramHandle()));
    const GLhandleARB h = p.ProgramHandle();
    // b was added after a, so its 0.75 is the value f1 holds.
    EXPECT_EQ(Uniform(h, f1, 1), std::vector<float>{0.75f});
    GLint iv = 0;
    glGetUniformivARB(h, vi.Location(), &iv);
    EXPECT_EQ(iv, 7);
    EXPECT_EQ(Uniform(h, vv3.Location(), 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(Uniform(h, vv4.Location(), 4), (std::vector<float>{4, 5, 6, 7}));
    // The double 0.1 reaches the float uniform as 0.1f.
    EXPECT_EQ(Uniform(h, vd.Location(), 1), std::vector<float>{0.1f});
    // A smooth variable starts at 0: distance 0.1 × rate 5 gives step 0.5, so the value becomes 0
    // + 0.1 × 0.5 = 0.05.
    EXPECT_FLOAT_EQ(Uniform(h, vs1.Location(), 1)[0], 0.05f);
    EXPECT_EQ(Uniform(h, vs3.Location(), 3), (std::vector<float>{0, 0, 0}));
    // Each component eases on its own. For 1 and 0.5, distance × 5 reaches at least 1, so they
    // land at once; 0.1 moves half way to 0.05, and 0 stays.
    const auto first4 = Uniform(h, vs4.Location(), 4);
    EXPECT_FLOAT_EQ(first4[0], 1.0f);
    EXPECT_FLOAT_EQ(first4[1], 0.5f);
    EXPECT_FLOAT_EQ(first4[2], 0.05f);
    EXPECT_FLOAT_EQ(first4[3], 0.0f);
    p.Unbind();
    EXPECT_EQ(CurrentProgram(), 0);

    // The three-component jump: (0, 0, 0) to (1, 0.5, 0.1).
    s3[0] = 1;
    s3[1] = 0.5f;
    s3[2] = 0.1f;
    s1 = 0.1f;
    // Values are read at Bind, so changing s3 and s1 through their pointers is enough for the next
    // Bind to apply them.
    p.Bind();
    const auto jump = Uniform(h, vs3.Location(), 3);
    EXPECT_FLOAT_EQ(jump[0], 1.0f);
    EXPECT_FLOAT_EQ(jump[1], 0.5f);
    EXPECT_FLOAT_EQ(jump[2], 0.05f);
    // Second step for s1: the step becomes (0.5 - 0.1) × 0.95 + 0.1 = 0.48, and the value 0.05 +
    // 0.05 × 0.48 = 0.074.
    EXPECT_NEAR(Uniform(h, vs1.Location(), 1)[0], 0.074f, 1e-6);
    p.Unbind();
}

TEST_F(ShaderPrograms, SettersRestoreTheCurrentProgram) {
    ShaderProgram p(u"setters");
    p.SetVertexCode(kVertex);
    p.SetFragmentCode(kFragment);
    BuildPrinting(p);
    ASSERT_NE(p.ProgramHandle(), 0u);
    const GLhandleARB h = p.ProgramHandle();
    p.SetUniform1f(p.GetUniformLocation("f1"), 3.5f);
    p.SetUniform3f(p.GetUniformLocation("v3"), 1, 2, 3);
    p.SetUniform1i(p.GetUniformLocation("i1"), 9);
    // Each setter makes the program current only for its own call, so program 0 is current again
    // afterwards.
    EXPECT_EQ(CurrentProgram(), 0);
    EXPECT_EQ(Uniform(h, p.GetUniformLocation("f1"), 1), std::vector<float>{3.5f});
    EXPECT_EQ(Uniform(h, p.GetUniformLocation("v3"), 3), (std::vector<float>{1, 2, 3}));
    GLint iv = 0;
    glGetUniformivARB(h, p.GetUniformLocation("i1"), &iv);
    EXPECT_EQ(iv, 9);
    // An attribute name the program lacks answers -1.
    EXPECT_EQ(p.GetAttribLocation("nothing"), -1);
}

TEST_F(ShaderPrograms, CloneSharesHandlesWithoutVariables) {
    ShaderProgram p(u"original");
    p.SetVertexCode(kVertex);
    p.SetFragmentCode(kFragment);
    BuildPrinting(p);
    float v = 0.5f;
    ShaderFloatVar var(p.GetUniformLocation("f1"), &v);
    p.AddVariable(&var);
    // Clone keeps the name and code as well as the handles, but drops the variable list.
    const auto c = p.Clone();
    EXPECT_TRUE(c->IsClone());
    EXPECT_FALSE(p.IsClone());
    EXPECT_EQ(c->ProgramHandle(), p.ProgramHandle());
    EXPECT_EQ(c->VertexHandle(), p.VertexHandle());
    EXPECT_EQ(c->FragmentHandle(), p.FragmentHandle());
    EXPECT_EQ(c->Status(), p.Status());
    EXPECT_EQ(c->Name(), u"original");
    EXPECT_EQ(c->VertexCode(), kVertex);
    EXPECT_TRUE(c->Variables().empty());
    c->Bind();
    // Binding the clone makes the shared program current.
    EXPECT_EQ(CurrentProgram(), static_cast<GLint>(p.ProgramHandle()));
    c->Unbind();
}

TEST_F(ShaderPrograms, WithoutGLSLOnlyTheVariablesApply) {
    tvtest::CapsOverride caps;
    // GLSL is reported missing for the rest of the test.
    caps.Set(GLExtension::ShadingLanguage100, false);
    struct Counting : ShaderVar {
        // Uses location -1, and Apply only logs its id, so the order of Apply calls can be
        // checked.
        Counting(std::vector<int>& log, int id) : ShaderVar(-1), log(log), id(id) {}
        void Apply() override { log.push_back(id); }
        std::vector<int>& log;
        int id;
    };
    std::vector<int> applied;
    Counting one(applied, 1), two(applied, 2);
    ShaderProgram p(u"no glsl");
    p.SetVertexCode(kVertex);
    p.SetFragmentCode(kFragment);
    // Without GLSL, Build neither prints nor makes handles, and every lookup answers -1.
    EXPECT_EQ(BuildPrinting(p), "");
    EXPECT_EQ(p.ProgramHandle(), 0u);
    EXPECT_EQ(p.VertexHandle(), 0u);
    EXPECT_EQ(p.GetUniformLocation("f1"), -1);
    EXPECT_EQ(p.GetAttribLocation("gl_Vertex"), -1);
    p.AddVariable(&one);
    p.AddVariable(&two);
    p.Bind();
    // Bind still applies the variables, in the order they were added.
    EXPECT_EQ(applied, (std::vector<int>{1, 2}));
    p.Unbind();
}

TEST_F(ShaderPrograms, CodeFromFiles) {
    // The process id in the folder name keeps concurrent runs apart.
    const auto dir =
        std::filesystem::temp_directory_path() / ("shaderfiles-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string vpath = (dir / "v.glsl").string();
    const std::string fpath = (dir / "f.glsl").string();
    {
        // Binary streams write the bytes unchanged, so the CR LF pairs in the fragment file reach
        // the loader.
        std::ofstream(vpath, std::ios::binary) << kVertex;
        // Bytes as they are: CR LF and all.
        std::ofstream(fpath, std::ios::binary)
            << "#version 120\r\nvoid main() { gl_FragColor = vec4(1.0); }\r\n";
    }
    ShaderProgram p(u"files");
    p.SetFragmentCode("previous");
    // A missing file answers -1 and leaves the code set earlier untouched.
    EXPECT_EQ(p.LoadFragmentCodeFile((dir / "missing.glsl").string()), -1);
    EXPECT_EQ(p.FragmentCode(), "previous");
    EXPECT_EQ(p.LoadVertexCodeFile(vpath), 0);
    EXPECT_EQ(p.LoadFragmentCodeFile(fpath), 0);
    EXPECT_EQ(p.VertexCode(), kVertex);
    // The loader keeps CR LF exactly as read.
    EXPECT_EQ(p.FragmentCode(), "#version 120\r\nvoid main() { gl_FragColor = vec4(1.0); }\r\n");
    EXPECT_EQ(BuildPrinting(p), "");
    EXPECT_NE(p.ProgramHandle(), 0u);
    std::string text = "kept";
    // Besides answering -1, the failed read must leave the output string as it was.
    EXPECT_EQ(ReadTextFile(dir.string(), text), -1);  // a folder is no file
    EXPECT_EQ(text, "kept");
    // Deletes the folder and both files written into it.
    std::filesystem::remove_all(dir);
}

}  // namespace
