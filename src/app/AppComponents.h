#pragma once

// Registers the components of the application library with the class
// registry: the status display under "VUDEVOvozov.KSOStatus". Called once at
// start-up on the user-interface thread, after the QApplication exists.
void RegisterAppComponents();
