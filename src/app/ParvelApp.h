#pragma once

namespace parvel {

// The application mode of the executable: everything except the "--mcp" bridge.
class ParvelApp {
public:
    static int run(int argc, char** argv);
};

} // namespace parvel
