#include "support/InstalledParts.h"

namespace {

// The tests here install window parts and sheets as the program's start-up does, each for
// itself.
const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new parvel::test::InstalledPartsPerTest);
    return true;
}();

} // namespace
