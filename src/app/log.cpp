// The diagnostic log.
#include "app/log.h"

void writeLog(Toolkit&, const std::string&) {}
