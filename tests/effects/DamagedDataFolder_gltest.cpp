// A damaged or hostile data folder never stops the catalogue: each case below builds a whole
// data tree, damages it, loads the library with a real driver and checks that the bad entry is
// left out (or kept the way the effect can still be drawn) with its line, that the rest of the
// catalogue is published under distinct ids, and that nothing outside the data folder changed.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DescriptionSources.h"
#include "effects/EffectLibrary.h"
#include "effects/EffectPublish.h"
#include "effects/QFXEffect.h"
#include "effects/QFXEffectFaderShader.h"
#include "effects/QFXShaderEffect.h"
#include "platform/DataFolders.h"
#include "support/GLTestContext.h"
#include "support/PngFixture.h"

namespace {

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

using tvtest::kCopy;
using tvtest::kVertex;
// A two-picture transition shader that reads tex_left, tex_right and ratio; faders.xml uses it for
// the healthy transition.
const char* const kFade =
    "#version 120\nuniform sampler2D tex_left;\nuniform sampler2D tex_right;\nuniform float "
    "ratio;\nvoid main() { gl_FragColor = mix(texture2D(tex_left, gl_TexCoord[0].st),"
    " texture2D(tex_right, gl_TexCoord[1].st), ratio); }\n";
// Reads tex_left only, so a transition built from it lacks the second picture and the ratio the
// fader program expects.
const char* const kLeftOnly =
    "#version 120\nuniform sampler2D tex_left;\n"
    "void main() { gl_FragColor = texture2D(tex_left, gl_TexCoord[0].st); }\n";

// The ID goes in as an attribute and name goes in raw. Every entry shares class Test and v.vert,
// and extra lands inside the element after vertexFile.
std::string Entry(EffectId id, const std::string& name, const std::string& fragment,
                  const std::string& extra = "") {
    return "<effect ID=\"" + std::to_string(id) + "\"><name>" + name +
           "</name><class>Test</class><fragmentFile>" + fragment +
           "</fragmentFile><vertexFile>v.vert</vertexFile>" + extra + "</effect>";
}

using tvtest::Nested;

// Every file below a folder with its bytes (links as their targets), to see that nothing
// changed there.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // Iteration errors are caught in ec and simply end the walk, so a folder a case made
    // unreadable still gives a snapshot.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        // lstat rather than stat, so a link is recorded as the link itself; a folder gives its
        // mode alone.
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":";
        if (S_ISLNK(st.st_mode))
            what += std::filesystem::read_symlink(it->path(), ec).string();
        else if (S_ISREG(st.st_mode))
            what += ReadAll(path);
        files[path] = what;
    }
    return files;
}

// Records the id of each published effect, in order, into a vector the caller owns. That vector
// must outlive the library using this publisher.
class RecordingPublish : public EffectPublish {
public:
    explicit RecordingPublish(std::vector<EffectId>& ids) : ids_(ids) {}
    void Publish(QFXEffect* effect, const char16_t*) override { ids_.push_back(effect->GetId()); }
    void SetEffectsUnsupported(bool) override {}
    void SetFadersUnsupported(bool) override {}

private:
    std::vector<EffectId>& ids_;
};

// Ends the program when a case hangs (a blocked open or read), so a run of the whole program
// cannot wait forever.
class HangGuard {
public:
    // The watcher thread waits up to seconds for over_. The predicate form also covers a
    // destructor that ran before the wait began, as well as spurious wakeups.
    explicit HangGuard(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> hold(lock_);
              if (!done_.wait_for(hold, std::chrono::seconds(seconds), [this] { return over_; })) {
                  std::fprintf(stderr, "the catalogue load hung\n");
                  // _Exit ends the process at once, skipping destructors, since the hung load
                  // still holds the main thread.
                  std::_Exit(1);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // over_ is set under the lock so the watcher cannot miss it between testing the
            // predicate and going to sleep; join then waits for the thread to return.
            over_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool over_ = false;
    // Declared last, so the mutex, condition and flag exist before the thread body starts using
    // them.
    std::thread thread_;
};

// Ids of the four healthy entries; each damaged entry uses kBad (written as 40510 in the raw
// strings), except the collision case.
constexpr EffectId kGood = 40500, kTextured = 40501, kAudio = 40502, kFader = 40503, kBad = 40510;

// A temporary root per case; effects, faders and textures come from DataFolders and are joined to
// file names by plain concatenation.
struct Tree {
    tvtest::TempFolder root;
    std::string effects, faders, textures, outside;
};

// The healthy tree every case starts from: two effects (one with a texture), an audio effect
// and a transition, and a folder beside the data folder with a shader and a description file.
void MakeTree(Tree& t) {
    // Must come before the folder getters below, which are read relative to this root.
    DataFolders::SetRoot(t.root.Path());
    // Parents are listed before their children, so each mkdir finds its parent.
    for (const char* d :
         {"/data", "/data/effects", "/data/effects/textures", "/data/faders", "/outside"})
        ::mkdir((t.root.Path() + d).c_str(), 0755);
    t.effects = DataFolders::EffectsFolder();
    t.faders = DataFolders::TransitionsFolder();
    t.textures = DataFolders::TexturesFolder();
    t.outside = t.root.Path() + "/outside/";
    // The same four shaders go into both the effects and the transitions folder.
    for (const std::string& folder : {t.effects, t.faders}) {
        WriteAll(folder + "v.vert", kVertex);
        WriteAll(folder + "copy.frag", kCopy);
        WriteAll(folder + "fade.frag", kFade);
        WriteAll(folder + "leftonly.frag", kLeftOnly);
    }
    // A healthy 4 x 4, 8-bit RGB texture, 48 bytes all at 200, for the Textured entry.
    tvtest::WritePng(t.textures + "grey.png", 4, 4, 8, PNG_COLOR_TYPE_RGB,
                     std::vector<uint8_t>(4 * 4 * 3, 200));
    // A shader and a description file beside the data folder, which cases try to reach by relative
    // path or link. The entry there has no ID attribute.
    WriteAll(t.outside + "secret.frag", kCopy);
    WriteAll(t.outside + "effects.xml",
             "<effects><effect><name>Outside</name><class>Test</class><fragmentFile>copy.frag"
             "</fragmentFile><vertexFile>v.vert</vertexFile></effect></effects>");
    // Two entries in effects.xml, one in audioeffects.xml and one in faders.xml: the four ids in
    // all.
    WriteAll(t.effects + "effects.xml",
             "<effects>" + Entry(kGood, "Good", "copy.frag") +
                 Entry(kTextured, "Textured", "copy.frag", "<textureFile>grey.png</textureFile>") +
                 "</effects>");
    WriteAll(t.effects + "audioeffects.xml",
             "<effects>" +
                 Entry(kAudio, "Audio", "copy.frag", "<effectType>AUDIO_LINKED</effectType>") +
                 "</effects>");
    WriteAll(t.faders + "faders.xml",
             "<faders>" + Entry(kFader, "Fade", "fade.frag") + "</faders>");
}

// Adds an entry to the healthy effects file.
void AddEffect(const Tree& t, const std::string& entry) {
    std::string text = ReadAll(t.effects + "effects.xml");
    // rfind places the entry before the last closing tag, so it joins the healthy list.
    text.insert(text.rfind("</effects>"), entry);
    WriteAll(t.effects + "effects.xml", text);
}

// One damage scenario. missing ids must be published zero times, present ids exactly once, and
// printed must appear somewhere in the captured output.
struct Case {
    const char* what;
    std::function<void(const Tree&)> damage;
    std::vector<EffectId> missing;  // left out of the catalogue
    std::vector<EffectId> present;  // still published, besides the built-in ones
    const char* printed;            // on standard output
    // Further checks on the loaded library.
    std::function<void(const Tree&, EffectLibrary&)> check = nullptr;
};

// Each case builds its own tree, so the fixture only restores global state between tests.
class DamagedDataFolder : public tvtest::GLTest {
protected:
    void TearDown() override {
        // The library goes first, then the id claims, then the data root is pointed back at the
        // executable's folders, with the GL context torn down last.
        EffectLibrary::DestroyInstance();
        ForgetEffectIdClaims();
        DataFolders::SetRootFromExecutable();
        tvtest::GLTest::TearDown();
    }
};

TEST_F(DamagedDataFolder, StartsWithTheRestOfTheCatalogue) {
    const std::vector<EffectId> all = {kGood, kTextured, kAudio, kFader};
    // Keeps the order of all; for example, except({kAudio}) gives kGood, kTextured, kFader.
    const auto except = [&all](std::vector<EffectId> gone) {
        std::vector<EffectId> rest;
        for (EffectId id : all)
            if (std::find(gone.begin(), gone.end(), id) == gone.end()) rest.push_back(id);
        return rest;
    };
    const Case cases[] = {
        {"nothing damaged", [](const Tree&) {}, {}, all, ""},
        {"an entry nested 45,000 deep",
         [](const Tree& t) {
             // The expected message cites a 64-element limit, so only this entry is dropped and
             // the other four still load.
             AddEffect(t, "<effect ID=\"40510\"><name>Deep</name>" + Nested(45000) + "</effect>");
         },
         {kBad},
         all,
         "nests deeper than 64 elements; entry left out"},
        {"an entry nested 100,000 deep, its end tags repeated in declarations",
         [](const Tree& t) {
             AddEffect(t, "<effect ID=\"40510\"><name>Deep</name>" +
                              tvtest::NestedBehindDeclarations(100000) + "</effect>");
         },
         {kBad},
         all,
         "nests deeper than 64 elements; entry left out"},
        {"a 5,000-step fallback chain",
         [](const Tree& t) {
             // Built inside out: each of 5000 steps wraps the previous chain in fallbackEffect and
             // requirements, so the innermost name sits about 10,000 elements deep. 2147483647 is
             // the largest 32-bit int.
             std::string chain = "<fallbackEffect><name>x</name></fallbackEffect>";
             for (int i = 0; i < 5000; ++i)
                 chain =
                     "<fallbackEffect><requirements><textureLookups>2147483647"
                     "</textureLookups>" +
                     chain + "</requirements></fallbackEffect>";
             // The entry is otherwise complete, so only its depth can be what leaves it out.
             AddEffect(t,
                       "<effect ID=\"40510\"><name>Chain</name><class>C</class>"
                       "<fragmentFile>copy.frag</fragmentFile><vertexFile>v.vert</vertexFile>"
                       "<requirements><textureLookups>2147483647</textureLookups>" +
                           chain + "</requirements></effect>");
         },
         {kBad},
         all,
         "nests deeper than 64 elements"},
        {"effects.xml is a folder",
         [](const Tree& t) {
             ::unlink((t.effects + "effects.xml").c_str());
             ::mkdir((t.effects + "effects.xml").c_str(), 0755);
         },
         {kGood, kTextured},
         except({kGood, kTextured}),
         "effects.xml cannot be opened: it is a folder"},
        {"effects.xml is a FIFO",
         [](const Tree& t) {
             ::unlink((t.effects + "effects.xml").c_str());
             ::mkfifo((t.effects + "effects.xml").c_str(), 0644);
         },
         {kGood, kTextured},
         except({kGood, kTextured}),
         "is a pipe (FIFO), not a file"},
        {"audioeffects.xml larger than its bound",
         [](const Tree& t) {
             // A comment of 4u << 20 = 4194304 spaces pushes the file past the bound; the whole
             // file is dropped, and with it the Audio entry.
             WriteAll(t.effects + "audioeffects.xml",
                      "<effects>" + Entry(kAudio, "Audio", "copy.frag") + "<!--" +
                          std::string(4u << 20, ' ') + "--></effects>");
         },
         {kAudio},
         except({kAudio}),
         "is larger than 4194304 bytes"},
        {"a shader that is a FIFO",
         [](const Tree& t) {
             ::mkfifo((t.effects + "fifo.frag").c_str(), 0644);
             // The FIFO has no writer, so an open or read that blocks here would hang the load;
             // the HangGuard covers that case.
             AddEffect(t, Entry(kBad, "Fifo", "fifo.frag"));
         },
         {kBad},
         all,
         "fifo.frag cannot be read: it is a pipe (FIFO), not a file"},
        {"a shader linked to /dev/zero",
         [](const Tree& t) {
             ::symlink("/dev/zero", (t.faders + "zero.frag").c_str());
             // The link to /dev/zero sits in the transitions folder, so the transition loader's
             // reads are tested; the device never reaches end of file.
             std::string text = ReadAll(t.faders + "faders.xml");
             text.insert(text.rfind("</faders>"), Entry(kBad, "Endless", "zero.frag"));
             WriteAll(t.faders + "faders.xml", text);
         },
         {kBad},
         all,
         "zero.frag cannot be read: it is a device, not a file"},
        {"a shader in a link loop",
         [](const Tree& t) {
             ::symlink("loop2.frag", (t.effects + "loop1.frag").c_str());
             ::symlink("loop1.frag", (t.effects + "loop2.frag").c_str());
             AddEffect(t, Entry(kBad, "Loop", "loop1.frag"));
         },
         {kBad},
         all,
         "loop1.frag cannot be read: it is a link loop"},
        {"a missing shader",
         [](const Tree& t) { AddEffect(t, Entry(kBad, "Missing", "nowhere.frag")); },
         {kBad},
         all,
         "nowhere.frag cannot be read: it does not exist"},
        {"a shader named out of the data folder",
         [](const Tree& t) { AddEffect(t, Entry(kBad, "Escape", "../../outside/secret.frag")); },
         {kBad},
         all,
         "which leads outside its data folder; entry left out"},
        {"a texture that is a FIFO",
         [](const Tree& t) {
             ::mkfifo((t.textures + "fifo.png").c_str(), 0644);
             // A broken texture costs only the texture: the entry is still loaded, so missing
             // stays empty.
             AddEffect(
                 t, Entry(kBad, "FifoTexture", "copy.frag", "<textureFile>fifo.png</textureFile>"));
         },
         {},
         except({}),
         "fifo.png does not load: it is a pipe (FIFO), not a file; the effect is "
         "drawn without it"},
        {"a huge texture header",
         [](const Tree& t) {
             // The header declares 16384 x 16384 = 268435456 pixels, which exceeds the 16777216
             // allowed.
             WriteAll(t.textures + "huge.png", tvtest::PngHeaderOnly(16384, 16384));
             AddEffect(t, Entry(kBad, "Huge", "copy.frag", "<textureFile>huge.png</textureFile>"));
         },
         {},
         except({}),
         "has 16384 x 16384 pixels, more than the 16777216 a texture may have",
         [](const Tree&, EffectLibrary& library) {
             QFXEffect* e = library.FindById(kBad);
             ASSERT_NE(e, nullptr);
             // A value of zero or below from GetExternalTexture is taken as no texture bound.
             EXPECT_LE(static_cast<QFXShaderEffect*>(e)->GetExternalTexture(), 0) << "no texture";
             library.Release(e);
         }},
        {"a texture one pixel high",
         [](const Tree& t) {
             // A 1 x 1 RGB picture holding three bytes.
             tvtest::WritePng(t.textures + "dot.png", 1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3});
             AddEffect(t, Entry(kBad, "Dot", "copy.frag", "<textureFile>dot.png</textureFile>"));
         },
         {},
         except({}),
         "dot.png does not load: it is one pixel high"},
        {"a transition program without its two pictures",
         [](const Tree& t) {
             // leftonly.frag lacks tex_right and ratio, yet the transition is still expected to be
             // published, without a program.
             std::string text = ReadAll(t.faders + "faders.xml");
             text.insert(text.rfind("</faders>"), Entry(kBad, "OneSided", "leftonly.frag"));
             WriteAll(t.faders + "faders.xml", text);
         },
         {},
         except({}),
         "is drawn without its program",
         [](const Tree&, EffectLibrary& library) {
             QFXEffect* e = library.FindById(kBad);
             // The ASSERT on the dynamic_cast stops the check before the static_cast if the entry
             // is some other type.
             ASSERT_NE(dynamic_cast<QFXEffectFaderShader*>(e), nullptr);
             EXPECT_FALSE(static_cast<QFXEffectFaderShader*>(e)->HasProgram());
             library.Release(e);
         }},
        {"an effect and a transition carrying the crossfade's id",
         [](const Tree& t) {
             // Both file entries claim the built-in crossfade id, one in each description file.
             AddEffect(t, Entry(EffectIds::kCrossfade, "Collider", "copy.frag"));
             std::string text = ReadAll(t.faders + "faders.xml");
             text.insert(text.rfind("</faders>"),
                         Entry(EffectIds::kCrossfade, "FaderCollider", "fade.frag"));
             WriteAll(t.faders + "faders.xml", text);
         },
         {},
         except({}),
         "id 16777216 belongs to a built-in entry; it becomes",
         [](const Tree& t, EffectLibrary& library) {
             // The crossfade is the built-in one, for a transition slot as for the host.
             QFXEffect* e = library.FindById(EffectIds::kCrossfade);
             ASSERT_NE(e, nullptr);
             // Exact typeid, so a file entry of a derived type taking the slot would fail.
             EXPECT_EQ(typeid(*e), typeid(QFXEffectFader));
             library.Release(e);
             // Both file entries are in the catalogue under ids of their own, written back.
             int found = 0;
             for (const auto& p : library.Prototypes()) {
                 if (p->GetName() != u"Collider" && p->GetName() != u"FaderCollider") continue;
                 ++found;
                 // Each colliding entry is renumbered outside the built-in range. The find below
                 // requires that new id to be written into the file the entry came from.
                 EXPECT_FALSE(IsBuiltInEffectId(p->GetId()));
                 const std::string file = p->GetName() == u"Collider" ? t.effects + "effects.xml"
                                                                      : t.faders + "faders.xml";
                 EXPECT_NE(ReadAll(file).find("ID=\"" + std::to_string(p->GetId()) + "\""),
                           std::string::npos);
             }
             EXPECT_EQ(found, 2);
         }},
        {"effects.xml linked to a file outside the data folder",
         [](const Tree& t) {
             ::unlink((t.effects + "effects.xml").c_str());
             ::symlink((t.outside + "effects.xml").c_str(), (t.effects + "effects.xml").c_str());
         },
         {kGood, kTextured},
         except({kGood, kTextured}),
         "lies outside the data folder",
         [](const Tree&, EffectLibrary& library) {
             bool outside = false;
             // The linked file is still read; the snapshot at the end of the round shows that its
             // new id was not written into it.
             for (const auto& p : library.Prototypes()) outside |= p->GetName() == u"Outside";
             EXPECT_TRUE(outside) << "read, its new id kept in memory only";
         }},
        {"a DOCTYPE with an internal subset",
         [](const Tree& t) {
             // A DOCTYPE with an internal subset is reported on output, but every healthy entry
             // still loads.
             const std::string text = ReadAll(t.effects + "effects.xml");
             WriteAll(
                 t.effects + "effects.xml",
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE effects [\n<!ENTITY e \"x\">\n]>\n" + text);
         },
         {},
         all,
         "a DOCTYPE with an internal subset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh temporary tree each round, removed when the round ends.
        Tree tree;
        MakeTree(tree);
        c.damage(tree);
        // Taken after the damage, so only changes made by the load itself are compared.
        const auto outsideBefore = Snapshot(tree.outside);
        // Clears claims held over from the previous round, so ids claimed then do not count as
        // taken now.
        ForgetEffectIdClaims();
        std::vector<EffectId> published;
        EffectLibrary* library = EffectLibrary::GetInstance();
        // Set before LoadAll so each publication is recorded; published stays in scope until after
        // DestroyInstance.
        library->SetPublisher(new RecordingPublish(published));
        std::string printed;
        {
            // The guard spans only the load and the capture, so a hang anywhere in them ends the
            // program after 120 seconds.
            HangGuard guard(120);
            tvtest::StdoutCapture out;
            library->LoadAll();
            printed = out.Take();
        }
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        for (EffectId id : c.missing)
            EXPECT_EQ(std::count(published.begin(), published.end(), id), 0) << id;
        for (EffectId id : c.present)
            EXPECT_EQ(std::count(published.begin(), published.end(), id), 1) << id;
        // The built-in empty effect and crossfade must be published exactly once whatever the
        // damage.
        for (EffectId id : {EffectIds::kEmptyEffect, EffectIds::kCrossfade})
            EXPECT_EQ(std::count(published.begin(), published.end(), id), 1) << id;
        // After sorting, any two equal neighbours mean two entries were published under one id,
        // renumbered entries included.
        std::vector<EffectId> sorted = published;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
            << "two entries under one id";
        if (c.check) c.check(tree, *library);
        EXPECT_EQ(Snapshot(tree.outside), outsideBefore);
        // Destroyed each round so the next GetInstance loads a new library from the next tree.
        EffectLibrary::DestroyInstance();
    }
}

}  // namespace
