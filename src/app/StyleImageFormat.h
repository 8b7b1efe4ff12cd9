#pragma once

// Lets the style sheet's "url(....qsspng)" images be read as PNG without
// Qt's search through the machine's image plug-ins (see the .cpp). Once is
// enough; more calls do nothing.
void RegisterStyleImageFormat();
