/*
 * Checks that DataFolders builds the data folder and its localization, effects, textures and
 * transitions folders from one root, which starts as the executable's folder and can be replaced
 * with SetRoot. Trailing slashes on a root are dropped before "/data/" is added, and each SetRoot
 * changes what every later folder call returns.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/DataFolders.h"

namespace {
struct Expected {
    std::string data, localization, effects, textures, transitions;
};

// Compares all five folder getters at once against one set of expected paths.
void ExpectFolders(const Expected& e) {
    EXPECT_EQ(DataFolders::DataFolder(), e.data);
    EXPECT_EQ(DataFolders::LocalizationFolder(), e.localization);
    EXPECT_EQ(DataFolders::EffectsFolder(), e.effects);
    EXPECT_EQ(DataFolders::TexturesFolder(), e.textures);
    EXPECT_EQ(DataFolders::TransitionsFolder(), e.transitions);
}

// Every path ends in '/', and transitions live in "faders".
Expected Under(const std::string& root) {
    return {root + "/data/", root + "/data/localization/", root + "/data/effects/",
            root + "/data/effects/textures/", root + "/data/faders/"};
}
}  // namespace

// Without any set-up the folders lie beside the executable, where the build copies data/.
TEST(DataFolders, StartBesideTheExecutable) {
    const std::string exeFolder = DataFolders::ExecutableFolder();
    ASSERT_FALSE(exeFolder.empty());
    // The executable folder is written with '/' separators only.
    ASSERT_EQ(exeFolder.find('\\'), std::string::npos);
    ExpectFolders(Under(exeFolder));
    struct stat st {};
    // The data folder must exist on disk as a folder, not only as a name.
    EXPECT_EQ(stat(DataFolders::DataFolder().c_str(), &st), 0) << DataFolders::DataFolder();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(DataFolders, RootGoesInFrontOfEverySuffix) {
    struct Case {
        std::string root;
        std::string expectedRoot;
    };
    // "/" trims to an empty root, so its data folder becomes "/data/".
    const Case cases[] = {
        {"/opt/Program Files/Video", "/opt/Program Files/Video"},
        {"/tmp/tree/", "/tmp/tree"},
        {"/tmp/tree//", "/tmp/tree"},
        {"relative", "relative"},
        {"/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        DataFolders::SetRoot(c.root);
        ExpectFolders(Under(c.expectedRoot));
    }
    // The fallback localization file is named under the data folder with a '/' tail.
    DataFolders::SetRoot("/opt/Program Files/Video");
    EXPECT_EQ(DataFolders::DataFolder() + "localization/en.xml",
              "/opt/Program Files/Video/data/localization/en.xml");

    // Sets the root back to the executable's folder and checks that the folders match the default
    // again.
    ASSERT_TRUE(DataFolders::SetRootFromExecutable());
    ExpectFolders(Under(DataFolders::ExecutableFolder()));
}
