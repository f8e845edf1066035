// Capture files are read only when they are regular files: a FIFO or a device in their place
// would make a reader wait for a writer or read without end.
#pragma once

#include <string>

// True when `fileName` names, after its links, a FIFO, socket or device.
bool isSpecialFile(const std::string& fileName);

// Raises FieldReadError ("not a regular file") when `fileName` names, after its links, a FIFO,
// socket or device; a missing name or a folder passes, for the reader to report.
void refuseSpecialFile(const std::string& fileName);

// The whole content of the regular file `fileName` into `bytes`; false when it does not exist,
// is a folder or cannot be read. A special file raises as refuseSpecialFile, one of 2 GiB or
// more fails a check.
bool readRegularFile(const std::string& fileName, std::string& bytes);
