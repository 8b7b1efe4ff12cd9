#include "LoggingComponents.h"

// Until the logging component is registered, no configuration yields a logger.
std::shared_ptr<ILogging> CreateConfiguredLogging(const QString &configurationPath)
{
    Q_UNUSED(configurationPath);
    return nullptr;
}
