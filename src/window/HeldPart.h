#pragma once

namespace parvel {

// A part of the window (made through WindowParts) whose own work can wait while the window's
// first page is still on its way: held, it puts that work off; released, it does what it put off.
class HeldPart {
public:
    virtual ~HeldPart() = default;
    virtual void hold() = 0;
    virtual void release() = 0;
};

} // namespace parvel
