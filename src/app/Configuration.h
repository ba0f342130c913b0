#pragma once

#include "cloud/CloudEnvironment.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace parvel {

class Settings;

// The build's information dictionary: "AMDefaultBaseURL", "AMURLScheme",
// "CFBundleShortVersionString", "CFBundleVersion". Empty build values are left out.
const QVariantMap& infoDictionary();

// Where the cloud service lives: the "AMBaseURL" default, else the build's "AMDefaultBaseURL",
// else the built-in address. Read afresh on every call. The environment variable
// PARVEL_BASE_URL, when it holds an acceptable URL, comes before all of them (one session only).
QUrl serviceBaseURL();
QUrl serviceBaseURL(const Settings& settings, const QVariantMap& info);

// The URL scheme the application owns; fixed for the life of the process.
QString urlScheme();
QString urlScheme(const QVariantMap& info);

// A page of the service's web site in the person's language ("/fr" first for French).
QUrl siteURL(const QString& path);
QUrl siteURL(const QString& path, const QUrl& base, const QStringList& preferredLanguages);

QString appVersion();
QString appBuild();
QString appVersion(const QVariantMap& info);
QString appBuild(const QVariantMap& info);

// True when `url` is fit to be the cloud base URL: https anywhere, plain http only on this
// machine's loopback (the local emulator), so that tokens never travel in the clear.
bool isAcceptableServiceURL(const QUrl& url);

// What the cloud client learns of this build: the service's address (read again for every
// request, so a changed setting takes effect at once), the version, the build and the scheme.
CloudEnvironment cloudEnvironmentOfThisBuild();

} // namespace parvel
