#ifndef WIN_KRARESTORE_CONFIG_PRINTER_H_
#define WIN_KRARESTORE_CONFIG_PRINTER_H_

#include <boost/shared_ptr.hpp>
#include <ostream>

#include "krl/krl_env.h"

// Writes a container configuration as KEY="value" lines in a fixed order, the way a container
// configuration file reads, then an empty line. Values are written as they are, lists with one space
// between elements, booleans as "yes" or "no".
std::ostream& printEnvConfig(std::ostream& out, const boost::shared_ptr<const KRLEnvConfig>& configuration);

#endif  // WIN_KRARESTORE_CONFIG_PRINTER_H_
