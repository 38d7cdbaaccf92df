// The desktop files as a distribution would install them: into a staging folder
// under a prefix, validated by the freedesktop tools, and the MIME type working once
// the database is built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/png_inspect.h"
#include "tests/support/process.h"
#include "tools/sample_screens.h"

namespace ss4 {
namespace {

namespace fs = std::filesystem;
using test::RunProcess;
using test::TempDir;

constexpr const char* APP_ID = "io.github.ss4view.ss4view";
constexpr const char* PREFIX = "/opt/ss4view";
const fs::path SOURCE = DESKTOP_DIR;

std::string Tool(const char* path, const char* package)
{
    EXPECT_NE(std::string(path), "") << "missing tool: install " << package << " (scripts/setup)";
    return path;
}

// The keys of one group of a desktop-style file.
std::map<std::string, std::string> ReadGroup(const fs::path& path, const std::string& group)
{
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[" + group + "]";
        } else if (inGroup && line.find('=') != std::string::npos) {
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return keys;
}

std::set<std::string> FilesUnder(const fs::path& root)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

class Install : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Entries RunProcess adds come after the inherited ones, so these must not be set.
        for (const char* name : {"DESTDIR", "XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    }
};

TEST_F(Install, SourceFilesPassTheFreedesktopValidators)
{
    const auto desktop = RunProcess({Tool(DESKTOP_FILE_VALIDATE, "desktop-file-utils"),
                                     (SOURCE / (std::string(APP_ID) + ".desktop")).string()});
    EXPECT_EQ(desktop.exitCode, 0) << desktop.out << desktop.err;
    EXPECT_EQ(desktop.out + desktop.err, "") << "warnings count too";

    const auto metainfo = RunProcess({Tool(APPSTREAMCLI, "appstream"), "validate", "--no-net", "--pedantic",
                                      (SOURCE / (std::string(APP_ID) + ".metainfo.xml")).string()});
    EXPECT_EQ(metainfo.exitCode, 0) << metainfo.out << metainfo.err;

    for (const std::string name : {".xml", ".metainfo.xml"}) {
        const auto xml = RunProcess({Tool(XMLLINT, "libxml2-utils"), "--noout", (SOURCE / (APP_ID + name)).string()});
        EXPECT_EQ(xml.exitCode, 0) << name << xml.err;
    }
}

TEST_F(Install, EntriesAgreeOnTheTypeAndThePrograms)
{
    const auto desktop = ReadGroup(SOURCE / (std::string(APP_ID) + ".desktop"), "Desktop Entry");
    EXPECT_EQ(desktop.at("Exec"), "ss4view %f");
    EXPECT_EQ(desktop.at("TryExec"), "ss4view");
    EXPECT_EQ(desktop.at("Icon"), APP_ID);
    EXPECT_EQ(desktop.at("MimeType"), "image/x-ss4;");
    EXPECT_EQ(desktop.at("Categories"), "Graphics;Viewer;");

    const auto thumbnailer = ReadGroup(SOURCE / (std::string(APP_ID) + ".thumbnailer"), "Thumbnailer Entry");
    EXPECT_EQ(thumbnailer.at("TryExec"), "ss4-thumbnailer");
    EXPECT_EQ(thumbnailer.at("Exec"), "ss4-thumbnailer -s %s %i %o");
    EXPECT_EQ(thumbnailer.at("MimeType"), "image/x-ss4;");

    std::ifstream mime(SOURCE / (std::string(APP_ID) + ".xml"));
    const std::string text((std::istreambuf_iterator<char>(mime)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<mime-type type=\"image/x-ss4\">"), std::string::npos);
}

TEST_F(Install, StagedInstallHoldsTheProgramsAndDesktopFilesAndNoCaches)
{
    TempDir stage;
    const auto install = RunProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", PREFIX},
                                    {"DESTDIR=" + stage.path().string()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    const fs::path root = stage.path() / fs::path(PREFIX).relative_path();

    std::set<std::string> expected = {
        "bin/ss4topng",
        "bin/imgtoss4",
        "bin/ss4-thumbnailer",
        "share/mime/packages/" + std::string(APP_ID) + ".xml",
        "share/thumbnailers/" + std::string(APP_ID) + ".thumbnailer",
    };
    for (int size : {32, 64, 128, 256}) {
        const std::string dir = "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size);
        expected.insert(dir + "/mimetypes/image-x-ss4.png");
        if (HAS_VIEWER) expected.insert(dir + "/apps/" + std::string(APP_ID) + ".png");
    }
    std::istringstream plugins(INSTALLED_PLUGINS);
    for (std::string plugin; std::getline(plugins, plugin, ':');) expected.insert(plugin);
    if (HAS_VIEWER) {
        expected.insert("bin/ss4view");
        expected.insert("share/applications/" + std::string(APP_ID) + ".desktop");
        expected.insert("share/metainfo/" + std::string(APP_ID) + ".metainfo.xml");
    }
    EXPECT_EQ(FilesUnder(stage.path()).size(), expected.size()) << "everything lands under DESTDIR and the prefix";
    EXPECT_EQ(FilesUnder(root), expected);

    for (int size : {32, 64, 128, 256}) {
        const auto icon = test::ParsePng(test::ReadBytes(
            root / ("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/mimetypes/image-x-ss4.png")));
        EXPECT_EQ(icon.width, static_cast<std::uint32_t>(size));
        EXPECT_EQ(icon.height, static_cast<std::uint32_t>(size));
    }
    if (HAS_VIEWER) {
        const auto desktop = RunProcess({Tool(DESKTOP_FILE_VALIDATE, "desktop-file-utils"),
                                         (root / "share/applications" / (std::string(APP_ID) + ".desktop")).string()});
        EXPECT_EQ(desktop.exitCode, 0) << desktop.out << desktop.err;
    }

    // The file manager's way of running the thumbnailer, from the installed entry.
    TempDir work;
    test::WriteBytes(work / "pic.ss4", MakeTestCard());
    std::istringstream exec(ReadGroup(root / "share/thumbnailers" / (std::string(APP_ID) + ".thumbnailer"),
                                      "Thumbnailer Entry").at("Exec"));
    std::vector<std::string> argv;
    for (std::string word; exec >> word;) {
        if (word == "%s") word = "128";
        if (word == "%i") word = (work / "pic.ss4").string();
        if (word == "%o") word = (work / "thumb.png").string();
        argv.push_back(argv.empty() ? (root / "bin" / word).string() : word);
    }
    const auto thumb = RunProcess(argv);
    EXPECT_EQ(thumb.exitCode, 0) << thumb.err;
    EXPECT_EQ(test::DecodePng(test::ReadBytes(work / "thumb.png")).width, 128);
}

TEST_F(Install, AfterTheCachesAreBuiltScreenFilesHaveTheirTypeAndOpenInTheViewer)
{
    TempDir stage;
    const auto install = RunProcess({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", stage.path().string()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    const auto update = RunProcess({Tool(UPDATE_MIME_DATABASE, "shared-mime-info"), (stage / "share/mime").string()});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    std::ifstream globs(stage / "share/mime/globs2");
    const std::string text((std::istreambuf_iterator<char>(globs)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(":image/x-ss4:*.ss4\n"), std::string::npos) << text;

    TempDir files;
    const auto screen = MakeTestCard();
    for (const std::string name : {"a.ss4", "B.SS4", "c.Ss4", "d.ss4x", "e.bin"}) test::WriteBytes(files / name, screen);
    const std::vector<std::string> env = {
        "XDG_DATA_DIRS=" + (stage / "share").string() + ":/usr/share",
        "XDG_DATA_HOME=" + (files / "no-such-folder").string(),
        "GIO_USE_VFS=local",
    };
    for (const auto& [name, isScreen] : {std::pair{"a.ss4", true}, {"B.SS4", true}, {"c.Ss4", true},
                                         {"d.ss4x", false}, {"e.bin", false}}) {
        SCOPED_TRACE(name);
        const auto r = RunProcess({Tool(GIO, "libglib2.0-bin"), "info", "-a", "standard::content-type",
                                   (files / name).string()}, env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.find("standard::content-type: image/x-ss4\n") != std::string::npos, isScreen) << r.out;
    }
    if (!HAS_VIEWER) return;

    // What a double click opens: the desktop entry, once its cache is built and its
    // TryExec program is on the PATH.
    const auto desktopDb = RunProcess({Tool(UPDATE_DESKTOP_DATABASE, "desktop-file-utils"),
                                       (stage / "share/applications").string()});
    ASSERT_EQ(desktopDb.exitCode, 0) << desktopDb.err;
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", ((stage / "bin").string() + ":" + oldPath).c_str(), 1);
    const auto opener = RunProcess({Tool(GIO, "libglib2.0-bin"), "mime", "image/x-ss4"},
                                   {env[0], env[1], "XDG_CONFIG_HOME=" + (files / "no-such-folder").string()});
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(opener.exitCode, 0) << opener.err;
    EXPECT_NE(opener.out.find("Default application for “image/x-ss4”: " + std::string(APP_ID) + ".desktop"),
              std::string::npos)
        << opener.out << opener.err;
}

}  // namespace
}  // namespace ss4
