// Stand-ins for the N88-BASIC, Hu-BASIC and CP/M readers until they land:
// each says it does not recognise the disk.
#include "fs/file_system.h"

namespace d88::fs {

ReadAttempt readN88(SectorDevice&) { return {false, {}, "not read yet"}; }
ReadAttempt readHu(SectorDevice&) { return {false, {}, "not read yet"}; }
ReadAttempt readCpm(SectorDevice&) { return {false, {}, "not read yet"}; }

}  // namespace d88::fs
