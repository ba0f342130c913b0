#pragma once

#include <QString>

namespace parvel {

class Settings;

// The first-run tour: its overlay in every document window, and the sample it opens.
class Tour {
public:
    // Installs the overlay as the windows' tour part.
    static void install(Settings& settings);

    // The sample PDF among the program's resources; empty when it is missing.
    static QString sampleResource();
    // Where the sample's copy goes: the data folder, under the first step's title.
    static QString sampleTarget();
    // Replaces the copy with a fresh one from the resources (errors are left: opening shows
    // whatever is there). False when there is no sample to copy.
    static bool refreshSample(const QString& target);
};

} // namespace parvel
