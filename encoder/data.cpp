// Data declarations (db .. dt) and incbin: their sizes in the sizing passes
// and their bytes in the final pass.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/util.h"
#include "core/context.h"
#include "encoder/encoder_internal.h"

namespace fenk {
namespace {

// Sizes and emits data lines and incbin lines. The sizing side adds up item or file lengths and
// multiplies by the repeat count with an overflow check; the assembling side walks the same items
// or bytes and passes them to emit_piece, moving offset along. Both sides share unit_size and
// fill_for for padding and open_incbin for the file range, so a change to either rule reaches both
// and addresses stay in step between passes.
int unit_size(int opcode) {
  switch (opcode) {
    case I_DB:
      return 1;
    case I_DW:
      return 2;
    case I_DD:
      return 4;
    case I_DQ:
      return 8;
    case I_DT:
      return 10;
    default:
      return 1;
  }
}

// An item's own buffer takes precedence over str_text. The pointer carries no length, so callers
// pair it with str_len, clamped at zero.
const uint8_t* item_bytes(const ExtOperand& item) {
  if (item.bytes) return item.bytes.get();
  return reinterpret_cast<const uint8_t*>(item.str_text);
}

// Bytes that round `n` up to a multiple of `unit`.
int32_t fill_for(int32_t n, int unit) { return (unit - n % unit) % unit; }

constexpr size_t kIncbinChunk = 2048;

// The file of an incbin line, read once in the run, with the range of bytes
// to copy.
struct IncbinFile {
  // Shared ownership keeps the text alive while pieces of it are being emitted.
  std::shared_ptr<const SourceText> text;
  std::string name;
  long skip = 0;
  long length = 0;
};

// Find the file named by the first item: the name itself, then each include
// directory's text followed by the name. Reports the failures; false when the
// line produces nothing.
bool open_incbin(Context& ctx, const Instruction& insn, ErrorReporter rep, IncbinFile& out) {
  if (insn.data_items.empty() || insn.data_items[0].item_kind != DataItemKind::String) return false;
  const ExtOperand& name_item = insn.data_items[0];
  out.name.assign(reinterpret_cast<const char*>(item_bytes(name_item)),
                  static_cast<size_t>(std::max<int32_t>(name_item.str_len, 0)));

  // A directory of that name is not the file: the search goes on.
  out.text = ctx.files.read(out.name);
  if (!out.text) {
    for (const std::string& dir : ctx.settings.include_paths) {
      // No separator is inserted, so a directory entry has to end with its own.
      out.text = ctx.files.read(dir + out.name);
      if (out.text) break;
    }
  }
  if (!out.text) {
    rep(sev::Error, "`incbin': unable to open file `%s'", out.name.c_str());
    return false;
  }
  const long size = static_cast<long>(out.text->bytes.size());

  out.skip = 0;
  out.length = size;
  if (insn.data_items.size() > 1) {
    out.skip = insn.data_items[1].off;
    out.length = size - out.skip;
    // The third item is a cap and never lengthens the range: for a 100-byte file with skip 10 and
    // cap 20, length goes from 90 to 20.
    if (insn.data_items.size() > 2 && out.length > insn.data_items[2].off)
      out.length = insn.data_items[2].off;
  }
  // A skip count beyond the end of the file leaves nothing to copy.
  if (out.length < 0) out.length = 0;
  return true;
}

// Multiplies in 64 bits so the product cannot overflow before it is narrowed.
int32_t repeated(long length, int32_t times) {
  return static_cast<int32_t>(static_cast<int64_t>(length) * times);
}

}  // namespace

int32_t EncoderCore::measure_data(const Instruction& insn) const {
  const int unit = unit_size(insn.opcode);
  int64_t total = 0;
  for (const ExtOperand& item : insn.data_items) {
    int32_t o = 0;
    if (item.item_kind == DataItemKind::Number) {
      // A number starts as one byte and the padding below widens it to a full unit. For DW with
      // "abc" and 5, the total is (3 + 1) + (1 + 1) = 6.
      o = 1;
    } else if (item.item_kind == DataItemKind::String) {
      o = std::max<int32_t>(item.str_len, 0);
    }
    total += o + fill_for(o, unit);
  }
  return checked_total(total, insn.times);
}

int32_t EncoderCore::checked_total(int64_t length, int32_t times) const {
  const int64_t total = length * times;
  if (total > 0xFFFFFFFFLL) {
    rep_(sev::Error, "line produces %lld bytes, more than the 32-bit address space holds",
         static_cast<long long>(total));
    return 0;
  }
  // Totals from 0x80000000 up pass the check and come back as negative values with the same 32
  // bits.
  return static_cast<int32_t>(static_cast<uint32_t>(total));
}

int32_t EncoderCore::assemble_data(int32_t segment, int32_t offset, const Instruction& insn) {
  if (insn.times < 0) {
    rep_(sev::Panic, "instruction->times < 0 (%ld) in assemble()", static_cast<long>(insn.times));
    return 0;
  }
  const int unit = unit_size(insn.opcode);
  const int32_t start = offset;
  // Padding is at most unit - 1 bytes, so 9 for the widest unit, and ten zeros cover it.
  static const uint8_t kZeros[10] = {};

  for (int32_t copy = 0; copy < insn.times; ++copy) {
    for (const ExtOperand& item : insn.data_items) {
      if (item.item_kind == DataItemKind::Number) {
        if (unit == 1) {
          if (item.seg != kNoSegment) {
            rep_(sev::Error, "one-byte relocation attempted");
          } else {
            const uint8_t b = static_cast<uint8_t>(item.off);
            emit_piece(offset, segment, &b, OutKind::RawData | 1, kNoSegment, kNoSegment);
          }
        } else if (unit == 8 || unit == 10) {
          rep_(sev::Error, "integer supplied to a D%c instruction", unit == 8 ? 'Q' : 'T');
        } else {
          const int32_t v = item.off;
          emit_piece(offset, segment, &v, OutKind::Address | static_cast<uint32_t>(unit), item.seg,
                     item.wrt_seg);
        }
        // Advances even after an error above, so the length still agrees with measure_data.
        offset += unit;
      } else if (item.item_kind == DataItemKind::String) {
        const int32_t n = std::max<int32_t>(item.str_len, 0);
        if (n > 0) {
          emit_piece(offset, segment, item_bytes(item), OutKind::RawData | static_cast<uint32_t>(n),
                     kNoSegment, kNoSegment);
          offset += n;
        }
        const int32_t fill = fill_for(n, unit);
        if (fill > 0) {
          emit_piece(offset, segment, kZeros, OutKind::RawData | static_cast<uint32_t>(fill),
                     kNoSegment, kNoSegment);
          offset += fill;
        }
      }
    }
    // The listing level opens after the first copy, so only the later copies fall inside it; the
    // same times > 1 test closes it after the loop.
    if (copy == 0 && insn.times > 1) {
      list_emit(offset, nullptr, OutKind::RawData | 0);
      list_level(ListLevelKind::Times, true);
    }
  }
  if (insn.times > 1) list_level(ListLevelKind::Times, false);
  return offset - start;
}

// Needs only the length, but still opens the file to learn it; a file that cannot be opened counts
// as 0 bytes.
int32_t EncoderCore::measure_incbin(const Instruction& insn) {
  IncbinFile f;
  if (!open_incbin(ctx_, insn, rep_, f)) return 0;
  return checked_total(f.length, insn.times);
}

int32_t EncoderCore::assemble_incbin(int32_t segment, int32_t offset, const Instruction& insn) {
  IncbinFile f;
  if (!open_incbin(ctx_, insn, rep_, f)) return 0;

  list_emit(offset, nullptr, OutKind::RawData | 0);
  list_level(ListLevelKind::Incbin, true);
  const std::string& bytes = f.text->bytes;
  const long size = static_cast<long>(bytes.size());
  // A skip count before the start of the file finds nothing to read.
  const long start_at = f.skip >= 0 && f.skip <= size ? f.skip : size;
  bool failed = false;
  // The failed flag stops the remaining copies too, so one error is reported instead of one per
  // copy.
  for (int32_t copy = 0; copy < insn.times && !failed; ++copy) {
    long at = start_at;
    long left = f.length;
    while (left > 0) {
      // Takes the smallest of what is wanted, the chunk size and what the file still holds: 5000
      // bytes go out as 2048, 2048 and 904. It reaches zero with bytes still wanted only when the
      // skip is negative.
      const long got = std::min<long>({left, static_cast<long>(kIncbinChunk), size - at});
      if (got <= 0) {
        rep_(sev::Error, "`incbin': unexpected EOF while reading file `%s'", f.name.c_str());
        failed = true;
        break;
      }
      emit_piece(offset, segment, bytes.data() + at, OutKind::RawData | static_cast<uint32_t>(got),
                 kNoSegment, kNoSegment);
      offset += static_cast<int32_t>(got);
      left -= got;
      at += got;
    }
  }
  list_level(ListLevelKind::Incbin, false);
  if (insn.times > 1) {
    list_emit(offset, nullptr, OutKind::RawData | 0);
    list_level(ListLevelKind::Times, true);
    list_level(ListLevelKind::Times, false);
  }
  // Computed from the range, not from how far offset moved, so a read that stopped early still
  // returns the full length.
  return repeated(f.length, insn.times);
}

}  // namespace fenk
