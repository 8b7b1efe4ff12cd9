#pragma once

#include <QString>

// The workstation's Windows release as a short name ("W10", "08", "XP", ...),
// taken from the product name recorded in the configuration store. Some
// behaviour depends on it: the session monitor asks nothing on three releases,
// and the badge-scanning hand-over treats Windows XP apart. On Linux the
// product name is usually absent, which gives "Unknown".

// The "ProductName" text under HKEY_LOCAL_MACHINE\Software\Microsoft\Windows
// NT\CurrentVersion, read anew at each call. Empty when the key or the value
// is missing, and also when it cannot be read (stored with another type, an
// unreadable hive): the release is then unknown, never an error.
QString GetWindowsProductName();

// The short name for a product name: the first of a fixed, ordered list of
// case-sensitive substring tests that matches, else "Unknown".
QString WindowsVersionNameOf(const QString &ProductName);

// WindowsVersionNameOf(GetWindowsProductName()).
QString GetWindowsVersionName();

bool IsWindowsXP();
