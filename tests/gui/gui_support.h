// Shared by the GUI tests: a main window whose dialogs answer from a script and which
// records a quit instead of quitting, and pictures to compare the canvas with.
#pragma once

#include <QStringList>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tests/gui/pictures.h"
#include "viewer/main_window.h"

namespace ss4view::test {

struct OpenRequest {
    std::string startFolder;
    int filterIndex = -1;
};

class TestWindow : public MainWindow {
public:
    using MainWindow::MainWindow;

    // Answers for the dialogs, taken in order; an empty queue means "cancelled".
    std::deque<std::optional<OpenChoice>> openAnswers;
    std::deque<std::optional<std::string>> saveAnswers;
    std::deque<bool> replaceAnswers;

    std::vector<OpenRequest> openRequests;
    std::vector<std::string> saveRequests;
    std::vector<std::string> replaceRequests;
    QStringList messages;  // "title / text"
    int quitRequests = 0;
    int picturesShown = 0;

    std::optional<OpenChoice> ChooseFileToOpen(const std::string& startFolder, int filterIndex) override
    {
        openRequests.push_back({startFolder, filterIndex});
        if (openAnswers.empty()) return std::nullopt;
        auto answer = openAnswers.front();
        openAnswers.pop_front();
        return answer;
    }
    std::optional<std::string> ChooseFileToSave(const std::string& initialPath) override
    {
        saveRequests.push_back(initialPath);
        if (saveAnswers.empty()) return std::nullopt;
        auto answer = saveAnswers.front();
        saveAnswers.pop_front();
        return answer;
    }
    bool ConfirmReplace(const std::string& path) override
    {
        replaceRequests.push_back(path);
        if (replaceAnswers.empty()) return false;
        const bool answer = replaceAnswers.front();
        replaceAnswers.pop_front();
        return answer;
    }
    void ShowMessage(std::string_view title, std::string_view text) override
    {
        messages << QString::fromUtf8(title.data(), title.size()) + " / " + QString::fromUtf8(text.data(), text.size());
    }
    void ShowPicture(const ss4::Picture& picture) override
    {
        ++picturesShown;
        MainWindow::ShowPicture(picture);
    }

protected:
    void RequestQuit() override { ++quitRequests; }
};

// A viewer's state with its window, as the program holds them.
struct Viewer {
    ViewerState state;
    TestWindow window{state};
};

}  // namespace ss4view::test
