/*
 * Draws the settings popup each frame from WindowState and the library snapshot, and turns button
 * presses into library actions, saved preferences, a desktop shortcut or a message line.
 * settingsDialog opens the popup once when openSettings is set. It then empties settingsControls
 * and refills it as each control is drawn, so the diagnostics record describes only the current
 * frame. Button states come from settingsButtons, and a move resolves its folder with moveTarget.
 * The folder chooser's callback stores its answer in the shared FolderChoice under its mutex, and
 * takeChosenFolder moves that answer into the field on a later frame.
 */
#include "launcher/window/settings_dialog.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <SDL.h>
#include <imgui.h>

#include "engine/updates/player_message.h"
#include "launcher/ui/theme.h"
#include "launcher/window/browser_link.h"
#include "launcher/window/desktop_shortcut.h"
#include "launcher/window/shortcut_starter.h"
#include "launcher/window/preferences.h"
#include "launcher/window/settings_rules.h"
#include "platform/platform_name.h"
#include "platform/user_folders.h"
#include "platform/utf8_path.h"

namespace oravel {

namespace {

constexpr const char* title = "Paramètres";
constexpr const char* uninstallTitle = "Désinstaller le jeu";

// ImGui calls this when typed text outgrows the buffer: the string is resized to the new length
// and ImGui is handed its storage again, which may have moved, so the field has no fixed length
// limit. Other events are ignored.
int resizeString(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}

void inputText(const char* id, const char* hint, std::string& text) {
  // ImGui edits the string's own storage in place and asks resizeString for room when the text
  // grows, so the string's size follows the typed length.
  ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                           resizeString, &text);
}

// Where a control was drawn and whether it could be used, for the diagnostics report.
void recordControl(WindowState& state, const char* label, bool enabled) {
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  // Entries are keyed by label, so a second control drawn with the same label in one frame
  // replaces the first. The rectangle read is the last item drawn, so this must directly follow
  // the control's own ImGui call.
  state.settingsControls[label] = {{"enabled", enabled}, {"x", min.x}, {"y", min.y}, {"fontSize", ImGui::GetFontSize()},
                                   {"width", max.x - min.x}, {"height", max.y - min.y}};
}

// Records the control whether or not it is enabled. A disabled button returns false even if ImGui
// reported a press.
bool button(WindowState& state, const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label);
  ImGui::EndDisabled();
  recordControl(state, label, enabled);
  return pressed && enabled;
}

void wrapped(const std::string& text) { ImGui::TextWrapped("%s", text.c_str()); }

void startMove(WindowState& state, PageServices& services, std::uint64_t game) {
  try {
    std::filesystem::path home;
    // When no home folder can be found, home stays empty instead of failing the whole move:
    // moveTarget then refuses only the "~" forms, and absolute paths still work.
    try {
      home = platform::homeFolder();
    } catch (const std::exception&) {
    }
    // Any throw, including moveTarget's refusal of an incomplete path, becomes the dialog's
    // message line instead of leaving the frame.
    services.library.start(Action::move, game, moveTarget(state.folderText, home));
  } catch (const std::exception& error) {
    state.settingsMessage = qrn::updates::playerMessage(error);
  }
}

void chooseFolder(WindowState& state) {
  if (!state.folderChooser) state.folderChooser = std::make_unique<platform::FileChooser>();
  // The callback keeps its own shared_ptr to the choice and only writes the path under its mutex.
  // takeChosenFolder and shownSettings lock the same mutex to read it.
  std::shared_ptr<FolderChoice> choice = state.folderChoice;
  platform::ChooserRequest request{"Nouveau dossier d’installation", {}, true};
  request.parentWindow = state.nativeWindow;
  state.folderChooser->open(std::move(request), [choice](const std::string& path) {
    std::lock_guard lock(choice->mutex);
    choice->path = path;
  });
}

// A folder chosen in the desktop's dialog replaces the field's text; a cancelled one leaves it.
void takeChosenFolder(WindowState& state) {
  std::lock_guard lock(state.folderChoice->mutex);
  if (state.folderChoice->path && !state.folderChoice->path->empty()) state.folderText = *state.folderChoice->path;
  // The answer is cleared after every read, so it fills the field exactly once and later typing is
  // not overwritten.
  state.folderChoice->path.reset();
}

// Does nothing unless the confirmation popup is open. The Désinstaller button only opens it, so
// uninstalling takes two presses.
void uninstallConfirmation(std::uint64_t game, PageServices& services, float scale) {
  if (!ImGui::BeginPopupModal(uninstallTitle, nullptr,
                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  qrn::theme::scaleText(scale);
  // The wrap width is a multiple of the font size, so the question keeps the same shape at any
  // text scale.
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28);
  ImGui::TextWrapped("Retirer %s de cette bibliothèque ? Les sauvegardes seront conservées.", gameNames[game]);
  ImGui::PopTextWrapPos();
  if (ImGui::Button(uninstallTitle)) {
    services.library.start(Action::uninstall, game);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Annuler")) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Shown only for game 0. The two boxes edit a copy of the choices taken from state.preferences,
// and saveChoices runs only on a frame where a box changed. The file lives under the root of the
// first client.
void flagshipChoices(WindowState& state, PageServices& services) {
  ImGui::Separator();
  PreferenceChoices choices = preferenceChoices(state.preferences);
  bool changed = ImGui::Checkbox("Ouvrir l’atelier au lancement de Quarrion", &choices.editor);
  recordControl(state, "editor", true);
  changed |= ImGui::Checkbox("Partager les statistiques de rendu de Quarrion", &choices.shareStatistics);
  recordControl(state, "shareStatistics", true);
  if (changed) {
    try {
      // saveChoices receives state.preferences itself, which is what the boxes are read back from
      // below.
      saveChoices(preferencesPath(services.clients[0]->root), state.preferences, choices);
    } catch (const std::exception& error) {
      state.settingsMessage = qrn::updates::playerMessage(error);
    }
  }
  // What the boxes show from the next frame on: the saved choices, or the old ones after a failure.
  const PreferenceChoices shown = preferenceChoices(state.preferences);
  // The checked values are added to the same diagnostics entries that recordControl made above.
  state.settingsControls["editor"]["checked"] = shown.editor;
  state.settingsControls["shareStatistics"]["checked"] = shown.shareStatistics;
  if (button(state, "Consulter ou modifier l’accord Quarrion", true)) {
    // openInBrowser is given the settings message line to report into.
    openInBrowser(state, services.options.accountUrl + "/auth/web/?mode=terms", state.settingsMessage);
  }
}

void createShortcut(WindowState& state, PageServices& services) {
  try {
    // The shortcut names the program that shortcutProgram returns: a copy under the first client's
    // state root when running from an installed release, otherwise this executable. Its failures
    // become the message line.
    qrn::createDesktopShortcut(shortcutProgram(platform::executableFolder(), services.clients[0]->root),
                               services.clients[0]->root, {});
    state.settingsMessage = "Raccourci créé sur le bureau.";
  } catch (const std::exception& error) {
    state.settingsMessage = qrn::updates::playerMessage(error);
  }
}

}  // namespace

void settingsDialog(WindowState& state, PageServices& services, float scale) {
  // The popup opens only on the frame that sees the flag. Clearing the flag keeps later frames
  // from reopening it and resetting its width.
  if (state.openSettings) {
    ImGui::OpenPopup(title);
    // Width follows the scale and height 0 leaves it to auto-resize: 580 at scale 1, 870 at scale
    // 1.5.
    ImGui::SetNextWindowSize(ImVec2(580 * scale, 0));
    state.openSettings = false;
  }
  // Cleared before the open check, so a closed dialog reports no controls.
  state.settingsControls = nlohmann::json::object();
  state.settingsOpen = ImGui::BeginPopupModal(title, nullptr,
                                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  if (!state.settingsOpen) return;
  qrn::theme::scaleText(scale);

  const std::uint64_t game = state.selectedGame;
  const Snapshot& snapshot = state.snapshot;
  const GameInfo& info = snapshot.games[game];
  ImGui::TextUnformatted(gameNames[game]);
  ImGui::TextWrapped("Installation actuelle · %s", utf8(info.directory).c_str());

  // Taken before the field is drawn, so a chosen folder shows on the same frame it is read.
  takeChosenFolder(state);
  const char* browse = "Parcourir…";
  // A negative width leaves room on the line for the browse button: its text width plus both frame
  // paddings plus the spacing before it.
  ImGui::SetNextItemWidth(-(ImGui::CalcTextSize(browse).x + ImGui::GetStyle().FramePadding.x * 2 +
                            ImGui::GetStyle().ItemSpacing.x));
  inputText("##dossier", "Nouveau dossier d’installation", state.folderText);
  recordControl(state, "dossier", true);
  ImGui::SameLine();
  // The chooser is created on first use. Browsing is disabled while its dialog is already open.
  if (button(state, browse, !state.folderChooser || !state.folderChooser->busy())) chooseFolder(state);

  // Recomputed every frame from the snapshot and the field's current text, so typing into the
  // field enables or disables a move at once.
  const SettingsButtons enabled =
      settingsButtons(snapshot, game, {services.options.offline, state.gameProcess.has_value(), state.folderText});
  if (button(state, "Changer de dossier", enabled.move)) startMove(state, services, game);
  ImGui::SameLine();
  if (button(state, "Réparer", enabled.repair)) services.library.start(Action::repair, game);
  ImGui::SameLine();
  if (button(state, "Désinstaller", enabled.uninstall)) ImGui::OpenPopup(uninstallTitle);
  // Called every frame so the popup opened by the button keeps being drawn.
  uninstallConfirmation(game, services, scale);

  if (!info.error.empty()) wrapped(info.error);

  if (game == 0) flagshipChoices(state, services);

  ImGui::Separator();
  // The update check is started with game 0, whichever game is selected.
  if (button(state, "Vérifier les mises à jour", enabled.check)) services.library.start(Action::check, 0);
  ImGui::SameLine();
  if (button(state, "Créer le raccourci bureau", true)) createShortcut(state, services);

  if (!snapshot.launcherError.empty()) wrapped("Lanceur · " + snapshot.launcherError);
  if (!state.settingsMessage.empty()) wrapped(state.settingsMessage);

  ImGui::Dummy(ImGui::GetStyle().ItemSpacing);
  if (button(state, "Fermer", true)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace oravel
