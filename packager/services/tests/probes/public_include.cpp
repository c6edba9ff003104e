// Must compile: the control of private_include.cpp, built the same way, shows that the probe
// fails for its include alone (test probe.services.public_include).
#include "services/event_sink.h"
#include "zpk/archive_interface.h"

int probe_services_public_include() { return 0; }
