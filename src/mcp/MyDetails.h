#pragma once

#include "canvas/CanvasServices.h"

#include <QString>

#include <optional>

namespace parvel {

// The person's saved details for filling forms, as the settings keep them under "myDetails"
// (JSON, keys the field names).
struct MyDetails {
    QString name, email, phone, company, address, city, postalCode, country, birthDate;
    bool operator==(const MyDetails&) const = default;

    // The value for a form field named `field`: the first group of keywords found in the name
    // whose detail is saved; nothing when none matches.
    static std::optional<QString> valueForField(const QString& field, const MyDetails& details);
};

// The saved details; all empty when none are saved or they can't be read.
MyDetails loadMyDetails();

// The saved details as the canvas and the suggestions card fill forms with them: read afresh
// on every use, so a change in the settings counts at once.
CanvasServices::Details myDetailsForCanvas();

} // namespace parvel
