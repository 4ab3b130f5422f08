#pragma once
// File names as the file system holds them: bytes, usually but not always UTF-8. A name is carried
// through the program as a QString in which each byte that is not part of valid UTF-8 stands as one
// code unit U+DC80..U+DCFF, so that the exact bytes can be rebuilt to open the file; on screen such
// a byte shows as the replacement mark U+FFFD.
#include <QString>
#include <string>

namespace platform {

// The bytes of a name as the program carries it.
QString decodeFileName(const std::string& bytes);
// The bytes to hand to the file system for a name or path the program carries.
std::string encodeFileName(const QString& name);
// What to show for a name: the stand-ins of undecodable bytes as U+FFFD.
QString displayFileName(const QString& name);
// True when the name holds a stand-in for an undecodable byte.
bool holdsRawBytes(const QString& name);

}  // namespace platform
