#pragma once

#include "window/DocumentSheets.h"
#include "window/WindowParts.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace parvel::test {

// The window parts and sheets installed when it is made, put back when it goes. Start-up
// installs them once for the whole process; a test that installs its own (or the program's
// start-up ones) must not leave them to the windows of the tests after it.
class InstalledParts {
public:
    InstalledParts()
    {
        for (int part = 0; part <= int(WindowPart::languagePill); ++part)
            m_parts.push_back(WindowParts::maker(WindowPart(part)));
        for (const SheetFlag& flag : DocumentSheets::flags())
            m_sheets.push_back(DocumentSheets::maker(flag.name));
    }
    ~InstalledParts()
    {
        for (int part = 0; part < int(m_parts.size()); ++part)
            WindowParts::install(WindowPart(part), m_parts[part]);
        for (int i = 0; i < int(m_sheets.size()); ++i) {
            const QString& flag = DocumentSheets::flags()[i].name;
            if (m_sheets[i])
                DocumentSheets::install(flag, m_sheets[i]);
            else
                DocumentSheets::uninstall(flag);
        }
    }
    InstalledParts(const InstalledParts&) = delete;
    InstalledParts& operator=(const InstalledParts&) = delete;

private:
    std::vector<WindowParts::Maker> m_parts;
    std::vector<DocumentSheets::Maker> m_sheets;
};

// Gives every test of the program the parts it started with, however the test ended.
class InstalledPartsPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { m_kept.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { m_kept.reset(); }
    std::optional<InstalledParts> m_kept;
};

} // namespace parvel::test
