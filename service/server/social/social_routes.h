#pragma once
// The social routes of the account service: the friends overview, presence, friend requests and
// answers, removal, blocking, conversations, pictures and avatars. Every request proves its session and device like the others.
#include <httplib.h>

#include "service/server/accounts/account_store.h"
#include "service/server/core/router.h"
#include "service/server/social/social_actions.h"

namespace oravel::service {

// `uploads` registers the picture upload, the one route whose body may be as large as a picture.
void addSocialRoutes(Router& router, Router& uploads, AccountStore& accounts, SocialActions& actions);

// Fault mode only: POST "/_test/social/act" {"as": username, "action": ..., ...} makes an
// account without a device act as a launcher would, so that a test can play the other player.
void addSocialTestRoutes(httplib::Server& server, AccountStore& accounts, SocialActions& actions);

}  // namespace oravel::service
