#pragma once

#include <filesystem>

// What the first bytes of an MPEG audio file say: whether it is one, and whether its first frame
// is a tag that declares the stream's length. Reads a few kilobytes at most, never the audio.
namespace platform::mp3filestart {

// What a file is by its first bytes: MPEG audio (an MPEG audio frame header, or ID3v2 tags not
// followed by another container's header), another container (RIFF, AIFF, FLAC, Ogg and the
// like), or unknown (MPEG audio after some junk, or something else).
enum class Kind { mpeg, other, unknown };
Kind kindOf(const std::filesystem::path &path);

// Whether the stream's first frame is a Xing, Info or VBRI tag that gives its frame count: the
// only length an MP3 declares.
bool declaresLength(const std::filesystem::path &path);

} // namespace platform::mp3filestart
