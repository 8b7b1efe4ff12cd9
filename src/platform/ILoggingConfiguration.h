#pragma once

class TVozUzXMLDocument;

// The logging component's configuration interface: configures its sinks from
// a loaded XML document. Raises EOleException when the document does not
// describe a usable configuration; the component then keeps its previous one.
class ILoggingConfiguration
{
public:
    virtual ~ILoggingConfiguration() = default;

    virtual void Configure(const TVozUzXMLDocument &document) = 0;
};
