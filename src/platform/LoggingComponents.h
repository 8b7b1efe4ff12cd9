#pragma once

#include "ILogging.h"

#include <QString>

#include <memory>

// The logging component configured by the XML file at configurationPath
// (the program's full path followed by ".xml"), or null when the file is
// missing, the component cannot be created, or the file does not configure it.
std::shared_ptr<ILogging> CreateConfiguredLogging(const QString &configurationPath);
