#pragma once

// Registers the components this library ships with the class registry: the
// logging component under "DARAREzovude.clsKSOLogging". Called once at
// start-up (static libraries drop self-registering statics); calling it again
// does no harm.
void RegisterPlatformComponents();
