// vqtool compress / decompress: the compressed body of a record file (the
// u32 length of the data and the block sequence), for debugging packages.
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "recordstore/record_header.h"
#include "storage/block_codec.h"
#include "storage/coding.h"
#include "vqtool/arguments.h"
#include "vqtool/cli_support.h"

namespace vq::tool {

namespace {

// The options of both commands. Only decompress binds offset and skipHeader; for compress they
// keep their defaults and are not read.
struct CodecArgs {
  std::string in, out;
  std::uint64_t offset = 0;
  bool skipHeader = false;
  bool json = false;
};

// What a codec command did, as text or as JSON.
void Report(const CodecArgs& args, std::uint64_t inBytes, std::uint64_t outBytes,
            const char* text) {
  if (args.json) {
    const nlohmann::json out = {
        {"in", args.in}, {"out", args.out}, {"inBytes", inBytes}, {"outBytes", outBytes}};
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    // The text is used as the printf format, so each caller's string must take a string, an %llu,
    // a string and an %llu in this order. The casts make the sizes match %llu on every platform.
    std::printf(text, args.in.c_str(), static_cast<unsigned long long>(inBytes), args.out.c_str(),
                static_cast<unsigned long long>(outBytes));
  }
}

// The output file is written only after compression has succeeded, so data that does not compress
// leaves OUT as it was.
int RunCompress(const CodecArgs& args) {
  const Bytes data = ReadWholeFile(args.in);
  // The length word has 32 bits. Larger data is refused before the narrowing cast below, which
  // would otherwise record a wrong length.
  if (data.size() > std::numeric_limits<std::uint32_t>::max() - 1024)
    throw ToolError(107, args.in + " is too large for a compressed body");
  const std::uint32_t n = static_cast<std::uint32_t>(data.size());
  // Room for the length word and the largest size the blocks may take; the unused end is cut off
  // once the packed size is known.
  Bytes body(4 + CompressBound(n), 0);
  EncodeFixed32(body.data(), n);
  const std::uint32_t packed = CompressBlocks(data.data(), n, body.data() + 4);
  // A packed size of 0 is a failure only when there was data. For an empty file it is accepted,
  // and the body is then the length word alone.
  if (packed == 0 && n != 0) {
    throw ToolError(108, args.in +
                             " does not compress (a block would grow); a writer stores "
                             "such a body as it is");
  }
  body.resize(4 + packed);
  WriteWholeFile(args.out, body);
  // The output size counts the length word: 1000 bytes packed into 400 are reported as 404.
  Report(args, n, body.size(),
         "%s: %llu bytes -> %s: %llu bytes (length word and block sequence)\n");
  return kExitOk;
}

// Finds where the body starts, reads the length word there and takes the rest of the file as the
// block sequence. Bytes after the real end of the blocks would thus be handed to the decoder too.
int RunDecompress(const CodecArgs& args) {
  const Bytes file = ReadWholeFile(args.in);
  std::uint64_t offset = args.offset;
  if (args.skipHeader) {
    // The header sets the offset itself. An explicit --offset 0 gets through, as it cannot be told
    // from the default.
    if (offset != 0) throw UsageError("give --offset or --skip-header, not both");
    HeaderImage h;
    if (!ParseHeader(file, &h)) throw ToolError(126, args.in + " has no record file header");
    // Two cases have no blocks to expand: a mode that is not a compressed one, and a file that
    // ends right after its header.
    if (!IsCompressedMode(h.mode) || file.size() == h.Size())
      throw ToolError(109, args.in + ": the body is stored, not compressed (mode " +
                               Hex32(h.mode).substr(8) + ")");
    offset = h.Size();
  }
  if (file.size() < offset + 4) throw ToolError(107, args.in + " holds no length word there");
  const std::uint32_t length = DecodeFixed32(file.data() + offset);
  // The length comes from the file and sets the size of the next allocation. A damaged word could
  // ask for almost 4 GiB, so it is limited first.
  if (length > kMaxCompressedLength)
    throw ToolError(107, "the length word says " + std::to_string(length) + " bytes");
  Bytes data(length);
  // With a body at offset 48 in a file of 1048 bytes, the length word takes 4 bytes and the
  // sequence is 996.
  const std::uint32_t sequence = static_cast<std::uint32_t>(file.size() - offset - 4);
  // Only a return of 1 counts as success, and OUT is not written before that.
  if (DecompressBlocks(data.data(), length, sequence, file.data() + offset + 4) != 1)
    throw ToolError(109,
                    "the block sequence does not expand to " + std::to_string(length) + " bytes");
  WriteWholeFile(args.out, data);
  // The input size here leaves out the length word, while the output size in the report of
  // compress includes it.
  Report(args, sequence, length, "%s: %llu bytes of blocks -> %s: %llu bytes\n");
  return kExitOk;
}

}  // namespace

// Each command gets its own CodecArgs, shared between the parser's bindings and the registered
// action, so it outlives this function and the two commands do not mix their values.
void AddCodecCommands(CLI::App& app, CommandRegistry& registry) {
  auto c = std::make_shared<CodecArgs>();
  CLI::App* compress = app.add_subcommand(
      "compress", "Compress a file into a record body: the u32 length, then the block sequence");
  compress->add_option("IN", c->in, "data to compress")->required()->check(CLI::ExistingFile);
  compress->add_option("OUT", c->out, "compressed body")->required();
  compress->add_flag("--json", c->json, "print the sizes as JSON");
  AddOutputFlags(compress);
  SetExample(compress, "vqtool compress body.bin body.z");
  registry.Add(compress, [c] { return RunCompress(*c); });

  auto d = std::make_shared<CodecArgs>();
  CLI::App* decompress = app.add_subcommand(
      "decompress", "Expand a compressed record body (the u32 length and the block sequence)");
  decompress->add_option("IN", d->in, "compressed body, or a record file with --skip-header")
      ->required()
      ->check(CLI::ExistingFile);
  decompress->add_option("OUT", d->out, "expanded data (still enciphered, as in the file)")
      ->required();
  decompress->add_option("--offset", d->offset, "byte offset of the body in IN")
      ->check(UnsignedArgument());
  decompress->add_flag("--skip-header", d->skipHeader,
                       "IN is a record file: start after its 48- or 12-byte header");
  decompress->add_flag("--json", d->json, "print the sizes as JSON");
  AddOutputFlags(decompress);
  SetExample(decompress, "vqtool decompress --skip-header pkg/vq100026.vqr body.bin");
  registry.Add(decompress, [d] { return RunDecompress(*d); });
}

}  // namespace vq::tool
