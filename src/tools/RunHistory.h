#pragma once

#include "cloud/ToolCatalogue.h"
#include "engine/Runner.h"

#include <QWidget>

#include <vector>

namespace parvel {

// The tools page's list of past runs, newest first: which tool ran on which files and when,
// then how it ended: its error, or each output with buttons to open it or show it in its
// folder. An output that has been moved or deleted since is shown, but can't be opened.
class RunHistory : public QWidget {
public:
    RunHistory(const std::vector<RunRecord>& records, const std::vector<Tool>& tools,
               QWidget* parent = nullptr);

    // The tool's name as the catalogue gives it, else the run's title, else its slug.
    static QString runName(const RunRecord& record, const std::vector<Tool>& tools);
};

} // namespace parvel
