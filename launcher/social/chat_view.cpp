// The chat with the selected friend: its header, the message history with day separators and the
// messages still on their way, the scroll and read rules, the input with its emoji menu, sending.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cfloat>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "launcher/online/base64.h"
#include "launcher/social/friends.h"
#include "launcher/social/palette.h"
#include "launcher/social/social_panel_impl.h"
#include "launcher/ui/keys.h"
#include "launcher/ui/theme.h"

namespace qrn {

namespace {

using namespace std::chrono_literals;

// Minimum gap between two typing notices sent while the draft changes.
constexpr auto typingPeriod = 2s;

// Colour of the rectangle drawn around the message input while it is active.
const ImVec4 outline(0.42f, 0.655f, 1.0f, 0.75f);

// Seconds of the system clock since its epoch, the unit dayAndTime takes, stored as the time an
// outgoing message was sent.
double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Enter pressed in this frame, as opposed to a line break that comes with pasted text. Repeats
// count, as they do for the input itself: an Enter held past the repeat delay must not add line
// breaks after the send.
bool enterPressed() {
  return ui::keyPressed(ImGuiKey_Enter) ||
         ui::keyPressed(ImGuiKey_KeyPadEnter);
}

// Enter sends; Shift+Enter keeps its line break.
int filterCharacter(ImGuiInputTextCallbackData* data) {
  // Returning 0 keeps the character. Only a '\n' typed while Enter is pressed this frame without
  // Shift is dropped (return 1) and flagged through UserData. A pasted line break comes without an
  // Enter press and passes.
  if (data->EventChar != '\n' || ImGui::GetIO().KeyShift || !enterPressed()) return 0;
  *static_cast<bool*>(data->UserData) = true;
  return 1;
}

// A thin line on each side of the day ("dd/mm").
void daySeparator(const std::string& day, float s) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 size = ImGui::CalcTextSize(day.c_str());
  // The dummy takes the whole row, so the layout moves on even when the drawing below is skipped
  // because the row is off screen.
  ImGui::Dummy(ImVec2(width, size.y));
  if (!ImGui::IsItemVisible()) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The day is centred, and each line stops 8 px (scaled) short of the text.
  const float textX = at.x + (width - size.x) / 2;
  const float middle = at.y + size.y / 2;
  const ImU32 line = theme::color(ImVec4(0.667f, 0.71f, 0.784f, 0.25f));
  list->AddLine(ImVec2(at.x, middle), ImVec2(textX - 8 * s, middle), line);
  list->AddLine(ImVec2(textX + size.x + 8 * s, middle), ImVec2(at.x + width, middle), line);
  list->AddText(ImVec2(textX, at.y), theme::color(social::quietGrey), day.c_str());
}

}  // namespace

// Shows the chat with the selected friend when there is one. Otherwise it shows a banner inviting
// a choice, the total unread count and a note that drafts stay with each friend.
void SocialPanel::Impl::drawDiscussion() {
  const float s = scale;
  if (!selectedFriend.empty()) {
    drawChat();
    return;
  }
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  banner(top, ImVec2(width, 170 * s), 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 18 * s, top.y + 24 * s));
  ImGui::BeginGroup();
  heading("Une discussion, un ami");
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 0.62f * width);
  ImGui::TextWrapped("Choisissez un ami pour commencer ou retrouver votre conversation.");
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 188 * s));
  if (totalUnread > 0)
    ImGui::TextColored(ImVec4(0.89f, 0.706f, 0.369f, 1), "%d %s", totalUnread,
                       totalUnread < 2 ? "message non lu" : "messages non lus");
  quiet("Les brouillons restent associés à chaque ami.");
}

// Draws the whole chat for the selected friend in this order: header, scrolling history with
// pending sends, the row under it, any attachment preview, then the input. It decides scroll
// following and restoration and sends read receipts. State is kept in the friend's Conversation,
// so each friend keeps their own draft, scroll and pending list.
void SocialPanel::Impl::drawChat() {
  const float s = scale;
  const auto now = Clock::now();
  const std::string friendId = selectedFriend;  // a reply handled while drawing cannot change it under us
  const std::string path = "/social/conversations/" + friendId;
  nlohmann::json person = {{"id", friendId}, {"username", "Votre ami"}};
  for (const nlohmann::json& entry : social["friends"])
    if (textOf(entry, "id") == friendId) {
      person = entry;
      break;
    }
  const std::string name = textOf(person, "username");
  social::Conversation& conversation = conversations[friendId];
  const std::string self = textOf(me, "id");

  // Header: avatar, name and presence.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  avatarAt(person, top, 36 * s, false);
  ImGui::Dummy(ImVec2(36 * s, 36 * s));
  ImGui::SameLine();
  ImGui::BeginGroup();
  ImGui::TextColored(social::ivory, "%s", fit(name, ImGui::GetContentRegionAvail().x).c_str());
  ImGui::TextColored(presenceColor(person), "%s", social::status(person));
  ImGui::EndGroup();
  ImGui::Separator();

  // Message area.
  const float areaHeight = std::max(ImGui::GetContentRegionAvail().y - 208 * s -
                                        (conversation.attachment.empty() ? 0.0f : 82 * s),
                                    60 * s);
  // The area's height leaves room for the controls below it, plus 82 px (scaled) when an
  // attachment preview is shown, and never drops under 60 px.
  ImGui::BeginChild("messages", ImVec2(0, areaHeight), false);
  theme::scaleText(s);
  // These are read before this frame's content is laid out, so they describe last frame's layout.
  const float y = ImGui::GetScrollY();
  const float yMax = ImGui::GetScrollMaxY();
  // A 12 px (scaled) tolerance counts a view that is almost at the end as at the bottom.
  const bool atBottom = y >= yMax - 12 * s;
  // A wheel or drag over the history is the user's own scroll. It cancels any pending jump or
  // restore, and following then depends on whether the view was at the bottom.
  if (ImGui::IsWindowHovered() && (ImGui::GetIO().MouseWheel != 0 || ImGui::IsMouseDragging(ImGuiMouseButton_Left))) {
    conversation.scrollToEnd = false;
    conversation.restoreFrames = 0;
    conversation.following = atBottom;
  }
  nlohmann::json& messages = conversation.messages;
  // The older-page request uses the first message's id as the "before" cursor, so it needs at
  // least one message. It is keyed "history:<id>", and the button stays disabled while loading is
  // set.
  if (conversation.more && !messages.empty()) {
    ImGui::BeginDisabled(conversation.loading);
    if (act(conversation.loading ? "Chargement…" : "Messages précédents", "chat-history", ImVec2(0, 36 * s))) {
      conversation.loading = true;
      request("history:" + friendId, "GET",
              path + "?before=" + std::to_string(messages.front()["id"].get<std::int64_t>()),
              nlohmann::json::object());
    }
    ImGui::EndDisabled();
  }
  if (messages.empty() && conversation.pending.empty()) {
    ImGui::TextUnformatted(conversation.loading ? "Chargement de votre discussion…" : "Dites bonjour à votre ami.");
    if (!conversation.loading) quiet("Vous pouvez aussi partager une image.");
  }

  // The highest message id from the friend on screen. It stays 0 when the friend has sent nothing,
  // and then no read receipt goes out.
  std::int64_t maxOther = 0;
  std::string previousDay;
  static const std::string noText;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    const nlohmann::json& message = messages[index];
    const std::int64_t id = message["id"].get<std::int64_t>();  // the merge checked every member
    const bool mine = message["sender"].get_ref<const std::string&>() == self;
    const std::string identifier = std::to_string(id);
    const auto text = message.find("text");
    const auto created = message.find("created");
    const BubbleLayout& layout = bubbleLayout(identifier, text != message.end() ? text->get_ref<const std::string&>() : noText,
                                              created != message.end() ? created->get<double>() : 0.0);
    // The first five characters of the stamp are the day key, and a separator is drawn whenever
    // the key differs from the previous message's.
    std::string day = layout.stamp.substr(0, 5);
    if (day != previousDay) {
      daySeparator(day, s);
      record("day:" + day);
    }
    previousDay = std::move(day);
    if (!mine) maxOther = std::max(maxOther, id);
    std::string label;
    // Only the last message, and only if it is mine, gets a status: "Lu" once readCursor has
    // reached its id, else "Envoyé".
    if (mine && index + 1 == messages.size()) label = id <= conversation.readCursor ? "Lu" : "Envoyé";
    bubble(message, name, identifier, mine, label, false);
  }

  // Pending sends are drawn after the history as my own bubbles, identified by their clientId. The
  // label tells a failed entry, one being sent, and one held back by a connection notice apart.
  for (social::Outgoing& outgoing : conversation.pending) {
    const std::string clientId = textOf(outgoing.body, "clientId");
    const nlohmann::json display = {{"text", textOf(outgoing.body, "text")},
                                    {"image_id", textOf(outgoing.body, "imageId")},
                                    {"created", outgoing.sentAt}};
    const char* label = !outgoing.sending            ? "Envoi non confirmé"
                        : connectionNotice.empty() ? "Envoi en cours…"
                                                   : "En attente du réseau…";
    bubble(display, name, clientId, true, label, true);
    // Only entries whose send failed show their error and a retry button.
    if (outgoing.sending) continue;
    ImGui::PushStyleColor(ImGuiCol_Text, social::pendingAmber);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(outgoing.error.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // A retry resends the same body, with the same clientId, under the same
    // "send:<friend>:<clientId>" key as the first attempt.
    if (act("Réessayer", ("retry:" + clientId).c_str(), ImVec2(0, 38 * s))) {
      outgoing.sending = true;
      outgoing.error.clear();
      const nlohmann::json body = outgoing.body;  // a refused request marks this entry again
      request("send:" + friendId + ":" + clientId, "POST", path, body);
    }
  }

  // A zero-size item after the last bubble gives SetScrollHereY below a position at the end of the
  // content.
  ImGui::Dummy(ImVec2(0, 0));
  // restoreFrames counts frames down before restoring. At zero the saved offset is moved by how
  // much the maximum grew: an offset of 100 with a maximum going from 500 to 900 scrolls to 500. A
  // maximum that shrank leaves the offset as it was.
  if (conversation.restoreFrames > 0) {
    // The messages that were on screen stay in place once the older page is laid out above them.
    if (--conversation.restoreFrames == 0)
      ImGui::SetScrollY(conversation.savedScroll.offset + std::max(yMax - conversation.savedScroll.maximum, 0.0f));
  } else if (conversation.scrollToEnd || conversation.following) {
    // Aligning the end to the bottom keeps the view following and clears the count of unseen
    // messages.
    ImGui::SetScrollHereY(1.0f);
    conversation.following = true;
    conversation.scrollToEnd = false;
    conversation.unseen = 0;
  } else if (atBottom) {
    conversation.following = true;
    conversation.unseen = 0;
  }
  // Keeps this frame's offset and maximum, as read before layout, on the conversation.
  conversation.lastScroll = {y, yMax};
  const auto retry = readRetryAt.find(friendId);
  // A read receipt needs a friend's message, the view at the bottom, any retry wait for this
  // friend over, and both the app window and this chat focused. maxOther must also pass what was
  // last sent. readSent is raised at once so later frames do not send it again, and nextSocialAt
  // is reset to the clock's epoch, a time already past.
  if (maxOther > 0 && atBottom && (retry == readRetryAt.end() || now >= retry->second) && windowFocused() &&
      ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && conversation.readSent < maxOther) {
    request("read:" + friendId, "POST", path + "/read", {{"cursor", maxOther}});
    conversation.readSent = maxOther;
    nextSocialAt = {};
  }
  ImGui::EndChild();
  record("messages");
  uiItems["messages"]["visible"] = true;
  uiItems["messages"]["enabled"] = true;

  // The row under the messages: the way back to the newest, or who is typing.
  if (!conversation.following) {
    // With no unseen messages the button just offers the newest ones. Otherwise it shows the
    // count, singular for 1.
    const std::string label = conversation.unseen == 0 ? std::string("Derniers messages ↓")
                              : std::to_string(conversation.unseen) +
                                    (conversation.unseen == 1 ? " nouveau message ↓" : " nouveaux messages ↓");
    // Jumps to the end on the next frame and gives the input the focus.
    if (act(label.c_str(), "chat-bottom", ImVec2(0, 28 * s))) {
      conversation.scrollToEnd = true;
      conversation.focusInput = true;
    }
  } else {
    const float rowTop = ImGui::GetCursorPosY();
    ImGui::TextDisabled("%s", conversation.typing
                                  ? fit(name + " écrit…", ImGui::GetContentRegionAvail().x).c_str()
                                  : "");
    if (conversation.typing) record("typing-notice");
    // The row is padded to 40 px (scaled) whether or not the typing notice shows, so the input
    // does not move when it appears.
    const float rest = rowTop + 40 * s - ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    if (rest > 0) ImGui::Dummy(ImVec2(0, rest));
  }

  if (!conversation.attachment.empty()) {
    ImGui::BeginGroup();
    image(conversation.attachment, 64 * s, 64 * s, "attachment-preview", true);
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    ImGui::TextUnformatted("Image jointe");
    // Removing the attachment only clears its id from the conversation.
    if (act("Retirer", "remove-attachment", ImVec2(0, 34 * s))) conversation.attachment.clear();
    ImGui::EndGroup();
  }

  // Sending is blocked only when the running upload is an image for this conversation, not an
  // avatar and not another friend's.
  const bool uploadingHere = uploadBusy && !uploadForAvatar && uploadConversation == friendId;
  drawChatInput(conversation, name, uploadingHere);
}

void SocialPanel::Impl::drawChatInput(social::Conversation& conversation, const std::string& name,
                                      bool uploadingHere) {
  const float s = scale;
  const auto now = Clock::now();
  // The draft as it was before this frame's edits, compared below to decide whether a typing
  // notice is due.
  const std::string before = conversation.draft;
  // focusInput works once: it focuses the input on this frame and is then cleared.
  if (conversation.focusInput) {
    ImGui::SetKeyboardFocusHere();
    conversation.focusInput = false;
  }
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* list = ImGui::GetWindowDrawList();
  // The surface is drawn before the input, whose frame colours are transparent, so the surface
  // shows through as the field's background.
  surface(list, at, at + ImVec2(width, 62 * s), 3, 10 * s, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
  bool enterFiltered = false;
  // Three signals can send: enterFiltered set by filterCharacter, the input's own return value,
  // and the button.
  const bool entered = ImGui::InputTextMultiline(
      "##message", &conversation.draft, ImVec2(-FLT_MIN, 62 * s),
      ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCharFilter, filterCharacter, &enterFiltered);
  // Both are read right after the input, while it is still the last item.
  const bool inputActive = ImGui::IsItemActive();
  const ImGuiID inputId = ImGui::GetItemID();
  record("message-input");
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  if (conversation.draft.empty())
    list->AddText(at + ImVec2(12 * s, 10 * s), theme::color(social::quietGrey),
                  fit("Écrire à " + name + "…", width - 24 * s).c_str());
  if (inputActive) list->AddRect(at, at + ImVec2(width, 62 * s), theme::color(outline), 10 * s, 0, 1.3f * s);

  const std::string path = "/social/conversations/" + selectedFriend;
  // A notice goes out only after an edit, at most once per typingPeriod. It says whether the draft
  // holds more than blank characters.
  if (conversation.draft != before && now >= nextTypingAt) {
    request("typing", "POST", path + "/typing", {{"typing", !social::blank(conversation.draft)}});
    nextTypingAt = now + typingPeriod;
  }

  // The image button is disabled during any upload. Its tooltip still shows while disabled.
  ImGui::BeginDisabled(uploadBusy);
  if (act("Image", "attach-image", ImVec2(80 * s, 40 * s))) startChoice(false);
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    theme::tooltip("Choisir ou glisser une image dans cette fenêtre\nPNG, JPEG ou WebP · 2 Mio maximum", s);
  ImGui::SameLine();
  if (act("☺", "emoji-menu", ImVec2(54 * s, 40 * s))) ImGui::OpenPopup("Émoticônes");
  const ImVec2 emojiButton = ImGui::GetItemRectMin();
  // The send button is aligned 100 px (scaled) from the right edge, the width it takes.
  ImGui::SameLine(ImGui::GetContentRegionMax().x - 100 * s);
  const std::size_t characters = social::characterCount(conversation.draft);
  // The same checks as send(), plus no upload here. A blank draft with an attachment is sendable.
  const bool sendable = !(social::blank(conversation.draft) && conversation.attachment.empty()) &&
                        characters <= social::messageLimit && conversation.pending.size() < social::pendingLimit &&
                        !uploadingHere;
  ImGui::BeginDisabled(!sendable);
  const bool pressed = theme::button("Envoyer", "message-send", ImVec2(100 * s, 40 * s), false, s,
                                     {{"selected", true}, {"surface", "quiet"}, {"gloss", 0.18}});
  record("message-send");
  ImGui::EndDisabled();
  // send() runs its own checks again, because Enter reaches this line whether or not the button is
  // disabled. The input is emptied only when a message was actually queued.
  if ((pressed || enterFiltered || entered) && !uploadingHere && send(conversation)) emptyInput(conversation, inputId);

  drawEmojiMenu(conversation, emojiButton);

  // The footer shows one of these, in priority order: the over-limit count in red, the upload
  // note, the counter from counterFrom on, or the key hint.
  if (characters > social::messageLimit) {
    ImGui::TextColored(social::errorRed, "%zu", characters);
    ImGui::SameLine(0, 0);
    ImGui::TextDisabled(" / 4 000 caractères");
  } else if (uploadingHere) {
    ImGui::TextDisabled("Ajout de l’image…");
  } else if (characters >= social::counterFrom) {
    ImGui::TextDisabled("%zu / 4 000 caractères", characters);
  } else {
    quiet("Entrée : envoyer · Maj+Entrée : nouvelle ligne");
  }
}

void SocialPanel::Impl::drawEmojiMenu(social::Conversation& conversation, ImVec2 button) {
  const float s = scale;
  // The menu opens just above its button, over the chat, rather than where the pointer was: it
  // then neither hides the button nor hangs below the panel.
  if (ImGui::IsPopupOpen("Émoticônes"))
    ImGui::SetNextWindowPos(ImVec2(button.x, button.y - 4 * s), ImGuiCond_Appearing, ImVec2(0, 1));
  // BeginPopup returns false while the menu is closed, so nothing below runs then.
  if (!ImGui::BeginPopup("Émoticônes")) return;
  theme::scaleText(s);
  const ImFont* font = ImGui::GetFont();
  // The lookup uses no fallback, so a missing face is not passed off as the fallback glyph. The
  // list is rebuilt with the current font each frame the menu is open.
  const std::vector<social::Emoji> offered = social::emojiOffered([font](char32_t c) {
    // Characters beyond what ImWchar holds are never in the atlas.
    return c <= IM_UNICODE_CODEPOINT_MAX && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
  });
  if (offered.empty()) ImGui::TextDisabled("Aucune émoticône disponible.");
  for (std::size_t index = 0; index < offered.size(); ++index) {
    // Four buttons per row.
    if (index % 4 != 0) ImGui::SameLine();
    // Each emoji has its own text, so the texts make the button ids unique.
    const std::string identifier = std::string("emoji:") + offered[index].text;
    // The theme's 16 px side padding would leave 8 px of a 40 px button for the character.
    const bool pressed =
        theme::button(offered[index].text, identifier.c_str(), ImVec2(40 * s, 40 * s), false, s, {{"padding", 4}});
    record(identifier);
    if (pressed) {
      // The emoji goes at the end of the draft, not at the caret. The input is then focused again
      // and the menu closes.
      conversation.draft += offered[index].text;
      conversation.focusInput = true;
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

bool SocialPanel::Impl::send(social::Conversation& conversation) {
  // These guards repeat the button's conditions, so Enter cannot send what the button refuses.
  if (social::blank(conversation.draft) && conversation.attachment.empty()) return false;
  if (social::characterCount(conversation.draft) > social::messageLimit) return false;
  if (conversation.pending.size() >= social::pendingLimit) return false;
  const std::string clientId = online::randomId();
  nlohmann::json body = {{"clientId", clientId}, {"text", conversation.draft}};
  if (!conversation.attachment.empty()) body["imageId"] = conversation.attachment;
  // The entry starts as sending, with the wall-clock time and no error, so it is drawn at once as
  // a pending bubble.
  conversation.pending.push_back({body, wallClockSeconds(), true, {}});
  conversation.draft.clear();
  conversation.attachment.clear();
  conversation.scrollToEnd = true;
  // The path is built from selectedFriend, like the request keys below.
  const std::string path = "/social/conversations/" + selectedFriend;
  request("send:" + selectedFriend + ":" + clientId, "POST", path, body);
  // Sending also ends the typing notice.
  request("typing", "POST", path + "/typing", {{"typing", false}});
  return true;
}

// The emptied draft shows at once. An input that still has the focus (Enter sent) keeps it and
// empties its own copy of the text: focused again, it would ignore what is typed for the two
// frames that takes. One that lost it (the button, Ctrl+Enter) is focused again.
void SocialPanel::Impl::emptyInput(social::Conversation& conversation, ImGuiID inputId) {
  // There is a text state to clear only while the input still holds the active id.
  ImGuiInputTextState* field = ImGui::GetActiveID() == inputId ? ImGui::GetInputTextState(inputId) : nullptr;
  if (!field) {
    conversation.focusInput = true;
    // Dropping the active id lets the focus request on the next frame take effect.
    ImGui::ClearActiveID();
    return;
  }
  field->ClearText();
  if (!field->InitialTextA.empty()) field->InitialTextA[0] = 0;  // Escape restores an empty draft
}

}  // namespace qrn
