#pragma once

#include "cloud/CloudEnvironment.h"

namespace parvel {

// Puts the cloud client and the account into the program: the environment the client reads
// (installed before anything asks the service), the signed-in account's name on the notes and
// replies people write, and the sign-in a view starts by raising the account's gate. Called once
// at start-up.
void installAccount(CloudEnvironment environment);

} // namespace parvel
