// Choosing a picture for the chat or the avatar (the desktop's file chooser or a drop on the
// window), reading it and uploading it; the answer attaches it or makes it the avatar.
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "launcher/online/base64.h"
#include "launcher/social/picture_file.h"
#include "launcher/social/service_answers.h"
#include "launcher/social/social_panel_impl.h"
#include "platform/utf8_path.h"

namespace qrn {

void SocialPanel::Impl::startChoice(bool forAvatar) {
  if (uploadBusy) return;
  uploadBusy = true;
  uploadForAvatar = forAvatar;
  uploadConversation = selectedFriend;
  {
    std::lock_guard<std::mutex> lock(choice->mutex);
    choice->forAvatar = forAvatar;
    choice->conversation = selectedFriend;
  }
  if (!chooser) chooser = std::make_unique<oravel::platform::FileChooser>();
  // The chooser calls back on its own thread; its reference keeps this Choice alive even when a
  // sign-out replaced it meanwhile.
  std::shared_ptr<Choice> shared = choice;
  oravel::platform::ChooserRequest dialog{
      "Choisir une image", {{"Images PNG, JPEG, WebP", {"png", "jpg", "jpeg", "webp"}}}, false, parentWindow};
  const bool opened = chooser->open(std::move(dialog), [shared](const std::string& path) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->path = path;
    shared->ready = true;
  });
  if (!opened) uploadBusy = false;  // a dialog of an ended session is still open
  changed = true;
}

void SocialPanel::Impl::dropFile(const std::string& path, Time now) {
  if (me.empty() || selectedFriend.empty()) {
    showToast("Choisissez une discussion pour ajouter une image.", now);
    return;
  }
  if (uploadBusy) {
    showToast("L’ajout de l’image précédente est encore en cours.", now);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(choice->mutex);
    choice->path = path;
    choice->conversation = selectedFriend;
    choice->forAvatar = false;
    choice->ready = true;
  }
  uploadBusy = true;
  uploadForAvatar = false;
  uploadConversation = selectedFriend;
  changed = true;
}

void SocialPanel::Impl::uploadStep() {
  std::string path, conversation;
  bool forAvatar = false;
  {
    std::lock_guard<std::mutex> lock(choice->mutex);
    if (!choice->ready) return;
    choice->ready = false;
    path = std::exchange(choice->path, std::string());
    conversation = choice->conversation;
    forAvatar = choice->forAvatar;
  }
  changed = true;
  if (path.empty()) {  // the dialog was cancelled
    uploadBusy = false;
    return;
  }
  try {
    const std::string bytes = social::readPictureFile(oravel::fromUtf8(path));
    nlohmann::json body = {{"image", online::encode64(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), false)}};
    if (!forAvatar) body["friendId"] = conversation;
    uploadForAvatar = forAvatar;
    uploadConversation = conversation;
    if (!client) throw std::runtime_error("Mode hors connexion");
    client->request("image-upload", "POST", "/social/media", body);
    ledger.sent("image-upload");
    actionError.clear();
  } catch (const std::exception& error) {
    uploadBusy = false;
    actionError = error.what();
  }
}

void SocialPanel::Impl::uploadAnswer(const nlohmann::json& body) {
  uploadBusy = false;
  const auto id = body.is_object() ? body.find("id") : body.end();
  if (!body.is_object() || id == body.end() || !id->is_string() || id->get_ref<const std::string&>().empty())
    throw std::runtime_error(social::invalidAnswer);
  if (uploadForAvatar) {
    request("avatar", "PUT", "/social/avatar", {{"imageId", *id}});
    return;
  }
  social::Conversation& conversation = conversations[uploadConversation];
  conversation.attachment = *id;
  conversation.focusInput = true;
}

}  // namespace qrn
