#pragma once
// Whether the tests run under Wine, which cannot show some properties of Windows (access lists
// kept as they were set, links, a folder handle followed through a rename): the tests of those
// say so and skip them there; the Linux build checks the same properties on its own files.

namespace oravel::testing {

bool runningUnderWine();

}  // namespace oravel::testing
