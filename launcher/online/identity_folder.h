#pragma once
// The folder that holds the device key and the session ("online" in the state folder): never a
// link, created when missing, and open to this user only.
#include <filesystem>

namespace qrn::online {

// Prepares the parent folder of `file`. Throws "Dossier d’identité symbolique refusé." when it is
// a link, "Protection de l’identité de cet appareil indisponible." when it cannot be made private.
void prepareIdentityFolder(const std::filesystem::path& file);

// Makes an existing file of that folder readable and writable by this user alone (mode 0600 here),
// through a handle opened without following a link. False when it cannot.
bool makeOwnerOnly(const std::filesystem::path& file);

}  // namespace qrn::online
