#include "viewer/commands.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "export/png_writer.h"
#include "export/save_names.h"
#include "screen/decode.h"
#include "viewer/failure_box.h"

namespace ss4view {

void InitialiseState(ViewerState& state)
{
    state.clut = {};
    for (std::size_t i = 0; i < state.machinePalette.size(); ++i) state.machinePalette[i] = ss4::MACHINE_PALETTE[i];
    state.picture = ss4::CreatePicture(2);
    state.screenData.emplace(1, std::uint8_t{0});
    state.screenSize = -1;
    state.zoom = 2;
    state.currentFile.clear();
    state.triedFile.clear();
}

void LoadScreen(ViewerState& state, ViewerUi& ui, const std::string& path)
{
    // A private copy: the caller may pass currentFile itself, which is cleared below.
    const std::string file = path;
    state.currentFile.clear();
    state.triedFile = file;
    // Watched from before the read, so that no change after it goes unseen.
    ui.FollowFile(file);
    const ss4::Failure result =
        ss4::ReadScreenFile(std::filesystem::path(file), state.screenData, state.screenSize, ss4::ReadExtent::WholeFile);
    if (!result.Ok()) {
        // Nothing is shown any more that a change on disk could bring up to date.
        ui.FollowFile({});
        const ss4::FailureBox message = ss4::BoxFor(result.code);
        ui.ShowMessage(message.title, message.text);
        state.screenSize = -1;
        return;
    }
    state.currentFile = file;
    RenderScreen(state, ui);
}

bool ReloadScreen(ViewerState& state, ViewerUi& ui)
{
    if (state.currentFile.empty()) return false;
    // Into a buffer of its own: a failed read must leave the shown file's bytes alone.
    ss4::ScreenData data;
    std::int64_t size = -1;
    if (!ss4::ReadScreenFile(std::filesystem::path(state.currentFile), data, size, ss4::ReadExtent::WholeFile).Ok())
        return false;
    state.screenData = std::move(data);
    state.screenSize = size;
    RenderScreen(state, ui);
    return true;
}

void LeafThroughFolder(ViewerState& state, ViewerUi& ui, LeafStep step)
{
    if (state.triedFile.empty()) return;
    const std::string folder = FolderOf(state.triedFile);
    const std::string name = state.triedFile.substr(folder.size());
    const std::optional<std::string> target = NeighbourScreen(ListScreens(folder), name, step);
    if (!target) return;
    // Home on the first file shown changes nothing; on one that failed it tries again.
    if (*target == name && state.currentFile == state.triedFile) return;
    LoadScreen(state, ui, folder + *target);
}

void CopyPicture(ViewerState& state, ViewerUi& ui)
{
    if (state.currentFile.empty() || state.screenSize < 0 || state.picture.Empty()) return;
    ui.CopyToClipboard(state.picture);
}

void RenderScreen(ViewerState& state, ViewerUi& ui)
{
    if (!state.screenData || state.screenSize < ss4::MIN_SCREEN_FILE_SIZE) return;
    if (state.zoom != 1 && state.zoom != 2) return;
    ss4::Picture& picture = state.picture;
    // A picture that failed to be made, or of another zoom, is not drawn on.
    if (picture.Empty() || picture.width != ss4::SCREEN_WIDTH * state.zoom ||
        picture.height != ss4::SCREEN_HEIGHT * state.zoom)
        return;
    const std::optional<ss4::Clut> clut = ss4::DecodeScreen(*state.screenData, state.zoom, state.machinePalette,
                                                            picture.pixels.data(), picture.Stride());
    if (!clut) return;
    state.clut = *clut;
    ui.ShowPicture(picture);
}

void SavePicture(ViewerState& state, ViewerUi& ui)
{
    if (state.currentFile.empty()) return;
    // The proposal is derived afresh each time: currentFile goes on naming the loaded
    // file, so every save proposes the same name (a.ss4.ss4 stays a.ss4, not a).
    const std::optional<std::string> chosen = ui.ChooseFileToSave(ss4::ProposedSaveName(state.currentFile));
    if (!chosen || chosen->empty()) return;

    const std::string target = ss4::CompletePngName(*chosen);
    ss4::Overwrite overwrite = ss4::Overwrite::Replace;
    if (target != *chosen) {
        // The dialog asked only about the name it showed; the completed name is new to the user.
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
            if (!ui.ConfirmReplace(target)) return;
        } else {
            overwrite = ss4::Overwrite::Refuse;
        }
    }
    const ss4::Failure saved = ss4::WritePicturePng(state.picture, std::filesystem::path(target), overwrite);
    if (!saved.Ok()) {
        const ss4::FailureBox message = ss4::BoxFor(saved.code);
        ui.ShowMessage(message.title, message.text);
    }
}

void OpenScreen(ViewerState& state, ViewerUi& ui)
{
    const std::optional<OpenChoice> choice = ui.ChooseFileToOpen(state.lastDirectory, state.openPatternIndex);
    if (!choice || choice->path.empty()) return;
    state.openPatternIndex = choice->filterIndex;
    state.lastDirectory = FolderOf(choice->path);
    LoadScreen(state, ui, choice->path);
}

void ZoomPicture(ViewerState& state, ViewerUi& ui, int zoom)
{
    ui.CheckZoomItem(zoom);
    state.picture = ss4::CreatePicture(zoom);
    ui.PlaceCanvas(zoom);
    state.zoom = zoom;
    RenderScreen(state, ui);
}

CommandOutcome RunCommand(ViewerState& state, ViewerUi& ui, int id)
{
    switch (id) {
    case MenuOpen: OpenScreen(state, ui); break;
    case MenuSave: SavePicture(state, ui); break;
    case MenuQuit: return CommandOutcome::Quit;
    case MenuZoom2: ZoomPicture(state, ui, 2); break;
    case MenuZoom1: ZoomPicture(state, ui, 1); break;
    default: break;
    }
    return CommandOutcome::Continue;
}

std::string CurrentDirectory()
{
    std::error_code error;
    std::string folder = std::filesystem::current_path(error).native();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace ss4view
