#pragma once
// The accent- and case-folding key of friend search and name sorting: "Élodie" and "ELODIE" both
// give "elodie", "CŒUR" gives "coeur". Latin-1 letters and the combining accents fold; every other
// character is kept as it is.
#include <string>
#include <string_view>

namespace qrn::social {

std::string searchKey(std::string_view text);

}  // namespace qrn::social
