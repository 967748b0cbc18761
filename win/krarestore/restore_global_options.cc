/*
 * Defines the single options object that command-line parsing fills and commands read.
 */
#include "win/krarestore/restore_global_options.h"

RestoreGlobalOptions restoreGlobalOptions;
