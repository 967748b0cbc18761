/*
 * Wraps a folder path in a location, setting only `path`.
 */
#include "win/krarestore/storage_location.h"

KRLDSLocation storageLocation(const std::string& folderPath) {
    KRLDSLocation location;
    location.path = folderPath;
    return location;
}
