#pragma once
// The closed-test agreement the account pages show, and its revision: the SHA-256 of its text in
// 64 lower-case hexadecimal digits, so that any change to the text asks every player again.
#include <string>

namespace oravel::service {

const std::string& agreementText();
const std::string& agreementRevision();

}  // namespace oravel::service
