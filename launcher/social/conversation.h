#pragma once
// One chat with one friend: the messages received from the account service, merged by id, the
// messages this user sent that the service has not confirmed yet, the unsent draft and the
// scroll and read state of the chat view. Interface thread only; no I/O.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qrn::social {

// One message sent by this user and not yet confirmed.
struct Outgoing {
  nlohmann::json body = nlohmann::json::object();  // as sent: "clientId", "text", "imageId" when attached
  double sentAt = 0;                                 // seconds since 1970, shown as its time
  bool sending = true;                               // false once the send failed
  std::string error;                                 // the failure, shown under the message
};

struct Scroll {
  float offset = 0;
  float maximum = 0;
};

struct Conversation {
  nlohmann::json messages = nlohmann::json::array();  // ascending "id", each id once
  std::string draft;
  std::string attachment;  // uploaded image to send with the next message
  std::vector<Outgoing> pending;
  bool typing = false;
  bool more = false;     // the service holds older messages than the first one shown
  bool loading = false;  // a page was requested and not answered yet
  bool following = true;  // the view is pinned to the newest message
  bool scrollToEnd = true;
  bool focusInput = false;
  std::int64_t readCursor = 0;  // highest id the friend has read
  std::int64_t readSent = 0;    // highest id this client reported as read
  std::int32_t unseen = 0;      // messages from the friend that arrived while not following
  std::int32_t restoreFrames = 0;  // frames before the scroll position is restored after a history page
  Scroll lastScroll;
  Scroll savedScroll;

  // Merges a batch of message objects (a JSON array) from the service; self is the signed-in
  // user's id and history tells an older page. Messages of this user remove the pending sends
  // with their "client_id". A batch holding a message with a missing or mistyped member is
  // refused whole with a runtime error and changes nothing.
  void merge(const nlohmann::json& incoming, const std::string& self, bool history);
};

}  // namespace qrn::social
