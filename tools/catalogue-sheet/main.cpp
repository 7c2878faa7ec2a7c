// catalogue-sheet: renders every entry of a data tree's description files (effects.xml,
// audioeffects.xml, faders.xml) and every coded transition of the built-in catalogue over
// generated pictures into one PNG per entry, plus an index (index.tsv and index.html: id,
// kind, name, class, sheet, shader files) and one sheet of all transitions (transitions.png).
//
//   catalogue-sheet [--data ROOT] [--out FOLDER] [--edge PIXELS] [--transitions]
//                   [--check-ends] [--no-framebuffers]
//
// --transitions: the transitions alone. --check-ends: a transition whose picture at 0 is not
// its left picture, or at 1 not its right one (any pixel off by more than 2), is a failure.
// --no-framebuffers: the transitions are refused framebuffers, as on a driver the engine does
// not trust with them, and are drawn live into the sheet's tile (the catalogue then leaves out
// what needs framebuffers).
//
// ROOT holds data/effects and data/faders (default: this program's folder); FOLDER receives
// the sheets (default: ./catalogue-sheet). An effect's sheet shows its input, then the effect
// at values 0.25, 0.5 and 1 after one frame and after ten; a transition's sheet shows the left
// picture, the cross-fader at 0, 0.25, 0.5, 0.75 and 1, and the right picture. The exit status
// is 0 when every entry of the files loaded and rendered. Loading behaves as in the engine: an
// entry without an id is given one and its file saved. Needs a display (xvfb-run -a).

#include <GL/glew.h>
#include <GL/glu.h>
#include <GLFW/glfw3.h>
#include <png.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effects/BuiltInCatalogue.h"
#include "effects/DeckDataStore.h"
#include "effects/DescriptionLoader.h"
#include "effects/EffectLoadFlags.h"
#include "effects/QFXEffectFaderShader.h"
#include "effects/QFXEffectTwoSource.h"
#include "effects/QFXShaderEffectTwoPass.h"
#include "hostlink/WireIds.h"
#include "platform/DataFolders.h"
#include "platform/GLCaps.h"
#include "platform/RenderTargetFBO.h"
#include "platform/ShaderProgram.h"
#include "platform/UtfConversion.h"

namespace {

struct Options {
    std::string root;
    std::string out = "catalogue-sheet";
    int edge = 128;
    bool transitionsOnly = false;
    bool checkEnds = false;
    bool live = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--transitions") {
            o.transitionsOnly = true;
            continue;
        }
        if (a == "--check-ends") {
            o.checkEnds = true;
            continue;
        }
        if (a == "--no-framebuffers") {
            o.live = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        if (a == "--data")
            o.root = argv[++i];
        else if (a == "--out")
            o.out = argv[++i];
        else if (a == "--edge")
            o.edge = std::atoi(argv[++i]);
        else
            return false;
    }
    return o.edge >= 8 && o.edge <= 1024;
}

// Paints a target in picture coordinates (x right, y up), as an effect pass sees it.
void Paint(RenderTargetFBO& target, const std::function<void()>& draw) {
    if (!target.Begin()) return;
    glRotatef(-90.0f, 0.0f, 0.0f, 1.0f);
    gluOrtho2D(0.0, 1.0, 0.0, 1.0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    draw();
    target.End();
}

void Rect(float x0, float y0, float x1, float y1, float r, float g, float b) {
    glColor3f(r, g, b);
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
}

// A letter in a 3 x 5 block font, black, its bottom left corner at (x, y), each cell `cell` wide.
void Letter(const char* rows[5], float x, float y, float cell) {
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
            if (rows[r][c] == '#')
                Rect(x + c * cell, y + (4 - r) * cell, x + (c + 1) * cell, y + (5 - r) * cell, 0, 0,
                     0);
}

void LabelA() {
    const char* a[5] = {".#.", "#.#", "###", "#.#", "#.#"};
    Rect(0.04f, 0.6f, 0.28f, 0.96f, 1, 1, 1);
    Letter(a, 0.07f, 0.63f, 0.06f);
}

void LabelB() {
    const char* b[5] = {"##.", "#.#", "##.", "#.#", "##."};
    Rect(0.72f, 0.6f, 0.96f, 0.96f, 1, 1, 1);
    Letter(b, 0.75f, 0.63f, 0.06f);
}

// The left picture: colour bars over a grey ramp, with a white bar that moves with the frame.
void PaintLeft(RenderTargetFBO& t, int frame) {
    Paint(t, [frame] {
        const float bars[6][3] = {{1, 0.1f, 0.1f},    {1, 0.8f, 0.1f}, {0.2f, 0.8f, 0.2f},
                                  {0.1f, 0.7f, 0.9f}, {0.2f, 0.2f, 1}, {0.8f, 0.2f, 0.8f}};
        for (int i = 0; i < 6; ++i)
            Rect(i / 6.0f, 0.3f, (i + 1) / 6.0f, 1, bars[i][0], bars[i][1], bars[i][2]);
        for (int i = 0; i < 16; ++i)
            Rect(i / 16.0f, 0, (i + 1) / 16.0f, 0.3f, i / 15.0f, i / 15.0f, i / 15.0f);
        const float x = 0.05f + 0.08f * (frame % 10);
        Rect(x, 0.4f, x + 0.08f, 0.9f, 1, 1, 1);
        LabelA();
    });
}

// The right picture: a checkerboard with a yellow disc.
void PaintRight(RenderTargetFBO& t) {
    Paint(t, [] {
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const float v = (i + j) % 2 ? 0.15f : 0.45f;
                Rect(i / 8.0f, j / 8.0f, (i + 1) / 8.0f, (j + 1) / 8.0f, v, v, v + 0.2f);
            }
        glColor3f(1, 0.85f, 0.1f);
        glBegin(GL_TRIANGLE_FAN);
        glVertex2f(0.5f, 0.5f);
        for (int k = 0; k <= 48; ++k)
            glVertex2f(0.5f + 0.3f * std::cos(k * 0.1309f), 0.5f + 0.3f * std::sin(k * 0.1309f));
        glEnd();
        LabelB();
    });
}

// libpng reports errors by longjmp: nothing here lives across it.
bool WriteRows(png_structp png, png_infop info, std::FILE* f, int width, int height,
               png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

// A sheet: tiles side by side, each one target's picture the right way up.
class Sheet {
public:
    Sheet(int edge, int tiles, int rows = 1)
        : edge_(edge),
          width_(edge * tiles),
          height_(edge * rows),
          rgba_(static_cast<size_t>(width_) * height_ * 4, 0) {}

    // Tiles `from` of another sheet's first row become row `row` of this one.
    void PutRow(int row, const Sheet& from) {
        if (from.width_ != width_ || row < 0 || (row + 1) * edge_ > height_) return;
        std::memcpy(&rgba_[static_cast<size_t>(row) * edge_ * width_ * 4], from.rgba_.data(),
                    static_cast<size_t>(edge_) * width_ * 4);
    }

    // Every pixel of tile a within tolerance of tile b (first row).
    bool SameTiles(int a, int b, int tolerance) const {
        for (int y = 0; y < edge_; ++y)
            for (int x = 0; x < edge_; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t row = static_cast<size_t>(y) * width_;
                    const int pa = rgba_[(row + a * edge_ + x) * 4 + c],
                              pb = rgba_[(row + b * edge_ + x) * 4 + c];
                    if (std::abs(pa - pb) > tolerance) return false;
                }
        return true;
    }

    bool Put(int tile, RenderTargetFBO& target) {
        std::vector<uint8_t> buf(static_cast<size_t>(edge_) * edge_ * 4);
        if (target.Size() != edge_ || !target.ReadPixels(buf.data(), buf.size())) return false;
        for (int py = 0; py < edge_; ++py) {
            for (int px = 0; px < edge_; ++px) {
                // Picture (x, y) lies at texture (y, 1 - x) of the target.
                const int column = edge_ - 1 - py;
                const int row = edge_ - 1 - px;
                const uint8_t* from = &buf[(static_cast<size_t>(row) * edge_ + column) * 4];
                uint8_t* to = &rgba_[(static_cast<size_t>(py) * width_ + tile * edge_ + px) * 4];
                std::memcpy(to, from, 3);
                to[3] = 255;
            }
        }
        return true;
    }

    bool Write(const std::string& path) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        std::vector<png_bytep> rows(height_);
        for (int y = 0; y < height_; ++y)
            rows[y] = const_cast<png_bytep>(&rgba_[static_cast<size_t>(y) * width_ * 4]);
        const bool ok = png && info && WriteRows(png, info, f, width_, height_, rows.data());
        png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
        return std::fclose(f) == 0 && ok;
    }

private:
    int edge_;
    int width_;
    int height_;
    std::vector<uint8_t> rgba_;
};

std::string Utf8(const std::u16string& s) {
    try {
        return WStringToUtf8(s);
    } catch (const std::exception&) {
        return "?";
    }
}

std::string HtmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The shader files an entry's program(s) came from.
std::string FilesOf(QFXEffect& e) {
    std::string files;
    const auto add = [&files](ShaderProgram* p) {
        if (!p) return;
        const std::string data = DataFolders::DataFolder();
        for (std::string f : {p->VertexFile(), p->FragmentFile()}) {
            if (f.empty()) continue;
            if (f.compare(0, data.size(), data) == 0) f.erase(0, data.size());  // within the tree
            if (!files.empty()) files += ' ';
            files += f;
        }
    };
    if (auto* twoPass = dynamic_cast<QFXShaderEffectTwoPass*>(&e))
        add(twoPass->GetFirstPassProgram());
    if (auto* shader = dynamic_cast<QFXShaderEffect*>(&e)) add(shader->GetProgram());
    if (auto* fader = dynamic_cast<QFXEffectFaderShader*>(&e)) add(fader->GetProgram());
    return files;
}

int CountEntries(const std::string& path) {
    TiXmlDocument doc(path.c_str());
    if (!doc.LoadFile() || !doc.RootElement()) return 0;
    int n = 0;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e;
         e = e->NextSiblingElement())
        ++n;
    return n;
}

// Both kinds of sheet are seven tiles wide: input, six renders (or left, five, right).
constexpr int kTiles = 7;

struct Row {
    EffectId id;
    std::string kind, name, className, sheet, files;
};

class Renderer {
public:
    Renderer(int edge, bool live) : edge_(edge), live_(live) {
        for (RenderTargetFBO* t : {&spare_, &input_, &rightSpare_, &right_, &out0_, &out1_})
            t->Create(edge, false);
        PaintRight(right_);
        using namespace hostlink::wire;
        store_.SetRecord(kKeyOutputLMHBins, kDataValueFloatArray, 0, bins_, 3);
        store_.SetRecord(kKeyXFader, kDataValueDouble, 0, &position_, 1);
        store_.SetRecord(kKeyUpfader, kDataValueDouble, 0, &level_, 1);
        store_.SetRecord(kKeyUpfader, kDataValueDouble, kDataKeySecondaryPrefix, &level_, 1);
    }

    bool Ready() const { return right_.IsCreated(); }

    bool Effect(QFXEffect& prototype, Sheet& sheet) {
        std::unique_ptr<QFXEffect> e(prototype.Clone());
        TexturePair rightPair(&rightSpare_, &right_);
        if (auto* two = dynamic_cast<QFXEffectTwoSource*>(e.get()))
            two->SetSecondSource(&rightPair);
        e->SetDataSource(&store_);
        e->SetOutputSize(edge_, edge_);
        e->SetBPM(120.0);
        e->SetParameter(0, 0.5);
        e->SetBypassed(false);
        PaintLeft(input_, 0);
        bool ok = sheet.Put(0, input_);
        int tile = 1, frame = 0;
        for (double value : {0.25, 0.5, 1.0}) {
            e->SetValue(value);
            for (int n = 1; n <= 10; ++n, ++frame) {
                PaintLeft(input_, frame);
                TexturePair pair(&spare_, &input_);
                e->Render(&pair, 0.1f * frame, true, 1.0f, 1, 1);
                if (n != 1 && n != 10) continue;
                RenderTargetFBO* drawn = e->GetRenderTargets()->Second();
                ok = drawn && sheet.Put(tile++, *drawn) && ok;
            }
        }
        e->SetOutputSize(0, 0);
        return ok;
    }

    bool Transition(QFXEffect& prototype, Sheet& sheet) {
        std::unique_ptr<QFXEffect> t(prototype.Clone());
        auto* fader = static_cast<QFXEffectFader*>(t.get());
        PaintLeft(input_, 0);
        QFXEffect left(1, u"Left", u"Picture", 0), right(2, u"Right", u"Picture", 0);
        TexturePair leftPair(&spare_, &input_), rightPair(&rightSpare_, &right_);
        left.Render(&leftPair, 0, true, 1.0f, 1, 1);
        right.Render(&rightPair, 0, true, 1.0f, 1, 1);
        TexturePair targets(&out0_, &out1_);
        if (!live_) fader->SetRenderTargets(&targets);
        fader->SetDataSource(&store_);
        fader->SetLeftSource(&left);
        fader->SetRightSource(&right);
        bool ok = sheet.Put(0, input_);
        int tile = 1;
        for (double at : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            position_ = at;
            fader->Render(nullptr, 0, true, 1.0f, 1, 1);
            if (live_) {
                // No target of its own: drawn where a consumer draws it, here an effect pass.
                Paint(out1_, [fader] {
                    glColor4f(1, 1, 1, 1);
                    fader->DrawQuad(0, 0, 1, 1);
                });
            }
            ok = sheet.Put(tile++, out1_) && ok;
        }
        ok = sheet.Put(tile, right_) && ok;
        fader->SetRenderTargets(nullptr);
        return ok;
    }

private:
    int edge_;
    bool live_;
    RenderTargetFBO spare_, input_, rightSpare_, right_, out0_, out1_;
    DeckDataStore store_;
    float bins_[3] = {0.8f, 0.5f, 0.3f};
    double position_ = 0.0;
    double level_ = 1.0;
};

// The driver as it is, except that framebuffers are refused (--no-framebuffers).
class NoFramebuffers : public GLCapsSource {
public:
    explicit NoFramebuffers(GLCapsSource& real) : real_(real) {}
    bool HasCurrentContext() override { return real_.HasCurrentContext(); }
    bool HasExtension(GLExtension ext) override {
        return ext != GLExtension::FramebufferObject && real_.HasExtension(ext);
    }
    unsigned VideoMemoryMB() override { return real_.VideoMemoryMB(); }
    const char* Vendor() override { return real_.Vendor(); }
    int MaxTextureSize() override { return real_.MaxTextureSize(); }

private:
    GLCapsSource& real_;
};

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: catalogue-sheet [--data ROOT] [--out FOLDER] [--edge 8-1024] [--transitions]"
            " [--check-ends] [--no-framebuffers]\n");
        return 2;
    }
    if (!options.root.empty()) DataFolders::SetRoot(options.root);
    if (!glfwInit()) {
        std::fprintf(stderr, "catalogue-sheet: no display (run under xvfb-run -a)\n");
        return 1;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_ANY_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "catalogue-sheet", nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "catalogue-sheet: no GL context\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        std::fprintf(stderr, "catalogue-sheet: GLEW does not start\n");
        return 1;
    }
    ::mkdir(options.out.c_str(), 0755);

    int failures = 0;
    std::vector<Row> rows;
    std::vector<Sheet> transitionSheets;
    NoFramebuffers refused(GLCaps::Source());
    {
        EffectLoadFlags flags;
        // The sheet's own targets are made first: refusing framebuffers concerns the entries.
        Renderer renderer(options.edge, options.live);
        if (!renderer.Ready()) {
            std::printf("catalogue-sheet: this driver offers no framebuffers to render into\n");
            return 1;
        }
        if (options.live) {
            GLCaps::SetSource(&refused);
            GLCaps::Forget();
        }
        struct File {
            std::string path;
            bool transitions;
        };
        // An empty path: the coded transitions of the built-in catalogue.
        const File files[] = {{DataFolders::EffectsFolder() + "effects.xml", false},
                              {DataFolders::EffectsFolder() + "audioeffects.xml", false},
                              {"", true},
                              {DataFolders::TransitionsFolder() + "faders.xml", true}};
        for (const File& file : files) {
            if (options.transitionsOnly && !file.transitions) continue;
            std::vector<std::unique_ptr<QFXEffect>> entries;
            if (file.path.empty())
                for (QFXEffectFader* f : CreateBuiltInFaders(flags)) entries.emplace_back(f);
            else if (file.transitions)
                for (QFXEffectFader* f : LoadFaderFile(flags, file.path)) entries.emplace_back(f);
            else
                for (QFXEffect* e : LoadEffectFile(flags, file.path)) entries.emplace_back(e);
            const int described = file.path.empty() ? 0 : CountEntries(file.path);
            if (static_cast<int>(entries.size()) < described) {
                const int missing = described - static_cast<int>(entries.size());
                // Without framebuffers the library leaves such entries out too.
                if (options.live) {
                    std::printf("%s: %d of %d entries left out without framebuffers\n",
                                file.path.c_str(), missing, described);
                } else {
                    std::printf("%s: %d of %d entries did not load\n", file.path.c_str(), missing,
                                described);
                    ++failures;
                }
            }
            for (const auto& e : entries) {
                Sheet sheet(options.edge, kTiles);
                const bool drawn =
                    file.transitions ? renderer.Transition(*e, sheet) : renderer.Effect(*e, sheet);
                Row row{e->GetId(),
                        file.transitions ? "transition" : "effect",
                        Utf8(e->GetName()),
                        Utf8(e->GetClass()),
                        std::to_string(e->GetId()) + ".png",
                        FilesOf(*e)};
                if (!drawn || !sheet.Write(options.out + "/" + row.sheet)) {
                    std::printf("%u \"%s\": its sheet could not be made\n", row.id,
                                row.name.c_str());
                    ++failures;
                    continue;
                }
                std::printf("%u %s \"%s\" -> %s\n", row.id, row.kind.c_str(), row.name.c_str(),
                            row.sheet.c_str());
                rows.push_back(row);
                if (!file.transitions) continue;
                transitionSheets.push_back(sheet);
                // Tiles: left picture, the cross-fader at 0, 0.25, 0.5, 0.75 and 1, right picture.
                if (options.checkEnds &&
                    !(sheet.SameTiles(1, 0, 2) && sheet.SameTiles(5, kTiles - 1, 2))) {
                    std::printf("%u \"%s\": not its left picture at 0 or not its right one at 1\n",
                                row.id, row.name.c_str());
                    ++failures;
                }
            }
        }
    }

    if (!transitionSheets.empty()) {
        Sheet all(options.edge, kTiles, static_cast<int>(transitionSheets.size()));
        for (size_t i = 0; i < transitionSheets.size(); ++i)
            all.PutRow(static_cast<int>(i), transitionSheets[i]);
        if (!all.Write(options.out + "/transitions.png")) {
            std::printf("catalogue-sheet: the sheet of all transitions could not be written\n");
            ++failures;
        }
    }
    GLCaps::SetSource(nullptr);

    std::ofstream tsv(options.out + "/index.tsv");
    std::ofstream html(options.out + "/index.html");
    tsv << "id\tkind\tname\tclass\tsheet\tfiles\n";
    html << "<!DOCTYPE html>\n<html><head><meta "
            "charset=\"utf-8\"><title>Catalogue</title></head><body>\n"
         << "<table>\n<tr><th>id</th><th>kind</th><th>name</th><th>class</th><th>files</"
            "th><th>sheet</th></tr>\n";
    for (const Row& r : rows) {
        tsv << r.id << '\t' << r.kind << '\t' << r.name << '\t' << r.className << '\t' << r.sheet
            << '\t' << r.files << '\n';
        html << "<tr><td>" << r.id << "</td><td>" << r.kind << "</td><td>" << HtmlEscaped(r.name)
             << "</td><td>" << HtmlEscaped(r.className) << "</td><td>" << HtmlEscaped(r.files)
             << "</td><td><img src=\"" << r.sheet << "\"></td></tr>\n";
    }
    html << "</table>\n</body></html>\n";
    tsv.close();
    html.close();
    if (!tsv || !html) {
        std::printf("catalogue-sheet: the index could not be written in %s\n", options.out.c_str());
        ++failures;
    }
    if (rows.empty()) {
        std::printf("catalogue-sheet: no entries in %s\n", DataFolders::DataFolder().c_str());
        ++failures;
    }
    std::printf("catalogue-sheet: %zu sheets in %s, %d failures\n", rows.size(),
                options.out.c_str(), failures);

    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window);
    glfwTerminate();
    return failures == 0 ? 0 : 1;
}
