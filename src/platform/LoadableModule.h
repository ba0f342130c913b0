#pragma once

#include <QString>

namespace parvel {

// Heavy libraries (qpdf, the text recognizer) live in modules of their own that are loaded the
// first time they are needed, so that starting the program never pays for them. A module is
// looked for next to the executable, in ../lib/parvel beside its folder (an installed layout),
// then where the build put it. Answers the address of `symbol`, or nullptr when no module with
// it can be loaded; the module stays loaded for the life of the process.
void* loadModuleSymbol(const QString& fileName, const QString& builtPath, const char* symbol);

} // namespace parvel

namespace parvel {

// A system library that only one feature uses (printing, HEIF pictures), opened by its ABI name
// the first time that feature runs instead of being linked, so that it and everything it pulls
// in stay out of the program's start. The function types come from the library's own header.
class SystemLibrary {
public:
    explicit SystemLibrary(const char* soname);
    bool isLoaded() const { return m_handle != nullptr; }
    // nullptr when the library or the function is missing.
    template <class Function> Function* function(const char* name) const
    {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    void* symbol(const char* name) const;
    void* m_handle = nullptr;
};

} // namespace parvel
