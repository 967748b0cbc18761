#ifndef WIN_KRARESTORE_STORAGE_LOCATION_H_
#define WIN_KRARESTORE_STORAGE_LOCATION_H_

#include <string>

#include "krl/krl_ds_location.h"

// The storage location of --backup-folder-path: a plain folder on the storage server, without credentials.
KRLDSLocation storageLocation(const std::string& folderPath);

#endif  // WIN_KRARESTORE_STORAGE_LOCATION_H_
