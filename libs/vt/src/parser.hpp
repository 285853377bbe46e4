// Byte-level escape-sequence parser: the ECMA-48 / DEC state machine (as charted on vt100.net)
// with UTF-8 decoding. It only classifies bytes and calls its handler; it never sees a screen.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt::detail {

// Numeric parameters of a control sequence. ':' separated values are sub-parameters of the
// value before them (SGR 38:2::R:G:B); absent values read as 0.
struct Params {
  static constexpr std::size_t kMax = 32;
  static constexpr std::uint32_t kMaxValue = 0x7fffffff;
  std::uint32_t value[kMax] = {};
  bool sub[kMax] = {};  // true: value i follows value i-1 after ':'
  std::size_t count = 0;

  // Value i, or `fallback` when it is absent or 0 (the usual "0 means default" rule).
  std::uint32_t get(std::size_t i, std::uint32_t fallback) const {
    return i < count && value[i] != 0 ? value[i] : fallback;
  }
  std::uint32_t raw(std::size_t i) const { return i < count ? value[i] : 0; }
};

// Intermediate bytes (0x20-0x2F) of an ESC or CSI sequence; more than two make it unusable.
struct Intermediates {
  char bytes[2] = {0, 0};
  std::uint8_t count = 0;
  bool overflow = false;

  void clear() {
    count = 0;
    overflow = false;
    bytes[0] = bytes[1] = 0;
  }
  void add(char c) {
    if (count < 2)
      bytes[count++] = c;
    else
      overflow = true;
  }
  char first() const { return count ? bytes[0] : 0; }
};

// The most characters one print_run() call gets.
inline constexpr std::size_t kMaxPrintRun = 64;

// What the parser needs from its handler, one requirement per action of the state machine. The
// handler is a template parameter rather than an interface so that printing inlines into the
// parser's loop.
template <class H>
concept ParserHandler = requires(H& h, const H& ch, const char* text, std::size_t n, char32_t c,
                                 const char32_t* run, unsigned char control, const Params& params,
                                 char prefix, const Intermediates& inter, char final,
                                 std::string_view payload) {
  // print, for a run of n >= 1 bytes of printable ASCII (0x20..0x7E) at once.
  { h.print_ascii(text, n) } -> std::same_as<void>;
  // print, for one character that is not printable ASCII (decoded UTF-8, or U+FFFD).
  { h.print(c) } -> std::same_as<void>;
  // print, for 1 <= n <= kMaxPrintRun characters in a row (decoded UTF-8 with single printable
  // ASCII characters between them): the same as print() for each in turn.
  { h.print_run(run, n) } -> std::same_as<void>;
  // execute: a C0 control (BEL, BS, HT, LF, VT, FF, CR, SO, SI and the rest but CAN and SUB),
  // in the ground state or inside an escape or control sequence.
  { h.execute(control) } -> std::same_as<void>;
  // esc_dispatch: the final byte of an escape sequence and its intermediates.
  { h.esc_dispatch(inter, final) } -> std::same_as<void>;
  // csi_dispatch: a complete control sequence: parameters, private marker (0 or one of
  // '<' '=' '>' '?'), intermediates and the final byte.
  { h.csi_dispatch(params, prefix, inter, final) } -> std::same_as<void>;
  // osc_dispatch: an operating system command ended by BEL or ST, without its terminator.
  { h.osc_dispatch(payload) } -> std::same_as<void>;
  // Asked after every control sequence: true makes advance() return right after it.
  { ch.stop_requested() } -> std::same_as<bool>;
};

template <ParserHandler Handler>
class Parser {
 public:
  // Longest OSC payload kept; a longer one is consumed and dropped whole.
  static constexpr std::size_t kMaxOsc = 1 << 20;

  // Feeds bytes and returns how many were consumed: all of them unless the handler asked to
  // stop after a control sequence, in which case the rest is left to the caller.
  std::size_t advance(Handler& h, const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (state_ == State::Ground && need_ == 0) {
        // Ground state between complete characters: the common case, handled here without the
        // state machine. It leaves for the byte-wise path only at sequences it cannot finish.
        i = ground_run(h, p, i, n);
        if (i == n || stopped_) break;
      }
      const unsigned char b = p[i];
      if (step(h, b)) ++i;  // false: the byte must be looked at again in the new state
      if (stopped_) break;
    }
    if (stopped_) {
      stopped_ = false;
      return i;
    }
    return n;
  }

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    OscString,
    IgnoreString,  // DCS, SOS, PM and APC: consumed until ST, CAN or SUB
  };

  // Handles bytes from p[i] on while the parser stays in the ground state: runs of printable
  // ASCII in one handler call, complete UTF-8 characters, C0 controls and whole parameter-only
  // control sequences. Returns the index of the first byte it left for step(), or n; sets
  // stopped_ when the handler asked to stop.
  std::size_t ground_run(Handler& h, const unsigned char* p, std::size_t i, std::size_t n) {
    while (i < n) {
      if (p[i] >= 0x20 && p[i] < 0x7f) {
        const std::size_t run = printable_run(p + i, n - i);
        h.print_ascii(reinterpret_cast<const char*>(p + i), run);
        i += run;
        if (i == n) break;
      }
      const unsigned char b = p[i];
      if (b == 0x1b) {
        if (i + 2 >= n || p[i + 1] != '[') break;
        const std::size_t end = try_csi(h, p, i + 2, n);
        if (end == 0) break;
        i = end;
        if (h.stop_requested()) {
          stopped_ = true;
          break;
        }
      } else if (b < 0x20) {
        // CAN and SUB have nothing to abort here.
        if (b != 0x18 && b != 0x1a) h.execute(b);
        ++i;
      } else if (b >= 0xc2) {
        const std::size_t end = utf8_run(h, p, i, n);
        if (end == i) break;
        i = end;
      } else {
        break;  // DEL, stray continuation bytes, C0/C1 lead bytes
      }
    }
    return i;
  }

  // Decodes the characters from p[i] on (a multi-byte one first) and prints them with one
  // handler call, so the handler sets up its row once for the run: multi-byte characters and
  // single printable ASCII characters between them (the spaces of CJK text; two in a row go back
  // to the ASCII path). Stops at anything else, at an invalid or cut-off character, or when the
  // run is full. Returns the index after the last character used (i when the first is invalid).
  std::size_t utf8_run(Handler& h, const unsigned char* p, std::size_t i, std::size_t n) {
    char32_t run[kMaxPrintRun];
    std::size_t count = 0;
    while (i < n && count < kMaxPrintRun) {
      const unsigned char b = p[i];
      if (b >= 0xc2) {
        const std::size_t len = decode_utf8(p + i, n - i);
        if (len == 0) break;
        if (cp_ >= 0xa0) run[count++] = cp_;  // C1 controls are dropped, as in emit()
        i += len;
      } else if (b >= 0x20 && b < 0x7f && i + 1 < n && p[i + 1] >= 0x80) {
        run[count++] = b;
        ++i;
      } else {
        break;
      }
    }
    if (count > 0) h.print_run(run, count);
    return i;
  }

  // Length of the run of printable ASCII (0x20..0x7E) at the start of p[0, n).
  static std::size_t printable_run(const unsigned char* p, std::size_t n) {
    std::size_t j = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes, printable ASCII is exactly 0x1f < b < 0x7f
    // (bytes from 0x80 up are negative). Runs between control sequences are mostly shorter than
    // sixteen, so the first block usually answers without a data-dependent loop exit.
    const __m128i below = _mm_set1_epi8(0x1f);
    const __m128i above = _mm_set1_epi8(0x7f);
    while (j + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
      const __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
      const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(ok)) & 0xffffu;
      if (stop != 0) return j + static_cast<std::size_t>(__builtin_ctz(stop));
      j += 16;
    }
#endif
    while (j < n && p[j] >= 0x20 && p[j] < 0x7f) ++j;
    return j;
  }

  // Decodes one multi-byte character at p into cp_ and returns its length, or 0 when it is
  // invalid or cut off (the byte-wise decoder then handles it).
  std::size_t decode_utf8(const unsigned char* p, std::size_t avail) {
    const unsigned char b = p[0];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xbf;
    char32_t c;
    if (b <= 0xdf) {
      len = 2;
      c = b & 0x1f;
    } else if (b <= 0xef) {
      len = 3;
      c = b & 0x0f;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b <= 0xf4) {
      len = 4;
      c = b & 0x07;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    } else {
      return 0;
    }
    if (avail < len) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    c = (c << 6) | (p[1] & 0x3f);
    for (std::size_t k = 2; k < len; ++k) {
      if ((p[k] & 0xc0) != 0x80) return 0;
      c = (c << 6) | (p[k] & 0x3f);
    }
    cp_ = c;
    return len;
  }

  // Parses "[private marker] params final" from p[j] on; dispatches it and returns the index
  // after it, or returns 0 without any effect when the sequence needs the full state machine
  // (intermediates, controls, too many values, the end of the chunk).
  std::size_t try_csi(Handler& h, const unsigned char* p, std::size_t j, std::size_t n) {
    char prefix = 0;
    if (p[j] >= 0x3c && p[j] <= 0x3f) prefix = static_cast<char>(p[j++]);
    std::size_t count = 0;
    bool sub = false;
    for (;;) {
      std::uint32_t v;
      const std::size_t digits_end = read_number(p, j, n, v);
      if (digits_end >= n) return 0;
      const unsigned char c = p[digits_end];
      if (c == ';' || c == ':') {
        // The value ends here and another starts: past kMax values the state machine takes
        // over (it ignores the surplus).
        if (count + 1 == Params::kMax) return 0;
        params_.value[count] = v;
        params_.sub[count] = sub;
        ++count;
        sub = c == ':';
        j = digits_end + 1;
        continue;
      }
      if (c < 0x40 || c > 0x7e) return 0;
      // "CSI m" has no values; "CSI 1 ; m" ends with an empty one, which reads as 0.
      if (digits_end > j || count > 0) {
        params_.value[count] = v;
        params_.sub[count] = sub;
        ++count;
      }
      params_.count = count;
      inter_.clear();
      h.csi_dispatch(params_, prefix, inter_, static_cast<char>(c));
      return digits_end + 1;
    }
  }

  // Reads the decimal digits at p[j, n) into `value` (0 when there are none; values saturate at
  // Params::kMaxValue) and returns the index after them.
  static std::size_t read_number(const unsigned char* p, std::size_t j, std::size_t n,
                                 std::uint32_t& value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (n - j >= 8) {
      // Eight bytes at once: parameters are mostly one to three digits, and a loop per digit
      // would mispredict its exit on nearly every value.
      std::uint64_t w;
      std::memcpy(&w, p + j, sizeof w);
      const std::uint64_t d = w ^ 0x3030303030303030u;  // digit bytes become 0..9
      // High bit set in each byte that is not a digit. A carry may leak into the bytes after
      // the first such byte, but only the first one is used.
      const std::uint64_t stop = ((d + 0x7676767676767676u) | d) & 0x8080808080808080u;
      if (stop != 0) {
        const unsigned len = static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
        if (len == 0) {
          value = 0;
          return j;
        }
        // The digits as the last bytes of an eight-digit number with leading zeros, then
        // combined pairwise: 2 digits per byte, 4 per 16 bits, all 8.
        std::uint64_t x = d << (64 - 8 * len);
        x = x * 10 + (x >> 8);
        x = (((x & 0x000000ff000000ffu) * (100 + (1000000ull << 32))) +
             (((x >> 16) & 0x000000ff000000ffu) * (1 + (10000ull << 32)))) >>
            32;
        value = static_cast<std::uint32_t>(x);
        return j + len;
      }
    }
#endif
    // Values saturate; screens taller than 65535 lines still need full row numbers.
    std::uint64_t v = 0;
    while (j < n && p[j] >= '0' && p[j] <= '9') {
      v = v * 10 + (p[j] - '0');
      if (v > Params::kMaxValue) v = Params::kMaxValue;
      ++j;
    }
    value = static_cast<std::uint32_t>(v);
    return j;
  }

  // Handles one byte; returns false when the byte was not used and must be fed again.
  bool step(Handler& h, unsigned char b) {
    // CAN and SUB abort any sequence; ESC starts a new one (ending a string first).
    if (b == 0x18 || b == 0x1a) {
      if (need_) emit_replacement(h);
      state_ = State::Ground;
      return true;
    }
    switch (state_) {
      case State::Ground:
        return ground(h, b);
      case State::Escape:
        return escape(h, b);
      case State::EscapeIntermediate:
        return escape_intermediate(h, b);
      case State::CsiEntry:
      case State::CsiParam:
      case State::CsiIntermediate:
      case State::CsiIgnore:
        return csi(h, b);
      case State::OscString:
        return osc(h, b);
      case State::IgnoreString:
        if (b == 0x1b) enter_escape();
        return true;
    }
    return true;
  }

  void enter_escape() {
    state_ = State::Escape;
    inter_.clear();
  }

  void emit_replacement(Handler& h) {
    need_ = 0;
    h.print(U'\uFFFD');
  }

  void emit(Handler& h, char32_t c) {
    // Code points U+0080..U+009F are C1 controls; in UTF-8 they carry no meaning here.
    if (c >= 0x80 && c < 0xa0) return;
    h.print(c);
  }

  bool ground(Handler& h, unsigned char b) {
    if (need_) {
      if (b >= lo_ && b <= hi_) {
        cp_ = (cp_ << 6) | (b & 0x3f);
        lo_ = 0x80;
        hi_ = 0xbf;
        if (--need_ == 0) emit(h, cp_);
        return true;
      }
      // A truncated sequence is one replacement character; the byte starts afresh.
      emit_replacement(h);
      return false;
    }
    if (b < 0x20) {
      if (b == 0x1b)
        enter_escape();
      else
        h.execute(b);
      return true;
    }
    if (b < 0x7f) {
      h.print(b);
      return true;
    }
    if (b == 0x7f) return true;
    lo_ = 0x80;
    hi_ = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      need_ = 1;
      cp_ = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      need_ = 2;
      cp_ = b & 0x0f;
      if (b == 0xe0) lo_ = 0xa0;  // no overlong forms
      if (b == 0xed) hi_ = 0x9f;  // no surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
      need_ = 3;
      cp_ = b & 0x07;
      if (b == 0xf0) lo_ = 0x90;
      if (b == 0xf4) hi_ = 0x8f;  // nothing above U+10FFFF
    } else {
      h.print(U'\uFFFD');
    }
    return true;
  }

  bool escape(Handler& h, unsigned char b) {
    if (b < 0x20) {
      if (b == 0x1b)
        enter_escape();
      else
        h.execute(b);
      return true;
    }
    if (b < 0x30) {
      inter_.add(static_cast<char>(b));
      state_ = State::EscapeIntermediate;
      return true;
    }
    if (b >= 0x80) {
      state_ = State::Ground;
      return false;
    }
    switch (b) {
      case '[':
        params_.count = 0;  // values are cleared as they start: no 200-byte reset per sequence
        params_full_ = false;
        prefix_ = 0;
        inter_.clear();
        state_ = State::CsiEntry;
        return true;
      case ']':
        osc_.clear();
        osc_overflow_ = false;
        state_ = State::OscString;
        return true;
      case 'P':
      case 'X':
      case '^':
      case '_':
        state_ = State::IgnoreString;
        return true;
      case 0x7f:
        return true;
      default:
        state_ = State::Ground;
        h.esc_dispatch(inter_, static_cast<char>(b));
        return true;
    }
  }

  bool escape_intermediate(Handler& h, unsigned char b) {
    if (b < 0x20) {
      if (b == 0x1b)
        enter_escape();
      else
        h.execute(b);
    } else if (b < 0x30) {
      inter_.add(static_cast<char>(b));
    } else if (b < 0x7f) {
      state_ = State::Ground;
      if (!inter_.overflow) h.esc_dispatch(inter_, static_cast<char>(b));
    } else if (b >= 0x80) {
      state_ = State::Ground;
      return false;
    }
    return true;
  }

  bool csi(Handler& h, unsigned char b) {
    if (b < 0x20) {
      // C0 controls inside a control sequence take effect at once (as on a VT100).
      if (b == 0x1b)
        enter_escape();
      else
        h.execute(b);
      return true;
    }
    if (b >= 0x40 && b <= 0x7e) {
      const bool ignore = state_ == State::CsiIgnore || inter_.overflow;
      state_ = State::Ground;
      if (!ignore) {
        h.csi_dispatch(params_, prefix_, inter_, static_cast<char>(b));
        if (h.stop_requested()) stopped_ = true;
      }
      return true;
    }
    if (state_ == State::CsiIgnore || b == 0x7f) return true;
    if (b >= 0x80) {
      state_ = State::CsiIgnore;
      return true;
    }
    if (b < 0x30) {
      inter_.add(static_cast<char>(b));
      state_ = State::CsiIntermediate;
      return true;
    }
    if (state_ == State::CsiIntermediate) {  // parameter bytes after intermediates
      state_ = State::CsiIgnore;
      return true;
    }
    if (b >= 0x3c) {  // '<' '=' '>' '?': private marker, only as the first byte
      if (state_ == State::CsiEntry) {
        prefix_ = static_cast<char>(b);
        state_ = State::CsiParam;
      } else {
        state_ = State::CsiIgnore;
      }
      return true;
    }
    state_ = State::CsiParam;
    if (params_.count == 0) {
      params_.count = 1;
      params_.value[0] = 0;
      params_.sub[0] = false;
    }
    if (b <= '9') {
      if (params_full_) return true;
      // Values saturate; screens taller than 65535 lines still need full row numbers.
      std::uint32_t& v = params_.value[params_.count - 1];
      const std::uint64_t next = std::uint64_t{v} * 10 + (b - '0');
      v = next > Params::kMaxValue ? Params::kMaxValue : static_cast<std::uint32_t>(next);
      return true;
    }
    // ';' or ':' start the next value.
    if (params_.count == Params::kMax) {
      params_full_ = true;
      return true;
    }
    params_.value[params_.count] = 0;
    params_.sub[params_.count] = b == ':';
    ++params_.count;
    return true;
  }

  bool osc(Handler& h, unsigned char b) {
    if (b == 0x07 || b == 0x1b) {
      if (!osc_overflow_) h.osc_dispatch(osc_);
      osc_.clear();
      if (b == 0x1b)
        enter_escape();
      else
        state_ = State::Ground;
      return true;
    }
    if (b < 0x20) return true;
    if (osc_.size() < kMaxOsc) {
      osc_.push_back(static_cast<char>(b));
    } else {
      osc_overflow_ = true;
    }
    return true;
  }

  // state_ and need_ are kept apart: side by side the compiler reads them as one word right
  // after writing one byte of it, which stalls the store forwarding on every byte.
  State state_ = State::Ground;
  char32_t cp_ = 0;
  // UTF-8 decoding: bytes still needed, the code point so far and the range of the next byte.
  std::uint8_t need_ = 0;
  std::uint8_t lo_ = 0x80;
  std::uint8_t hi_ = 0xbf;
  bool stopped_ = false;
  bool params_full_ = false;
  bool osc_overflow_ = false;
  char prefix_ = 0;
  Intermediates inter_;
  Params params_;
  std::string osc_;
};

}  // namespace vt::detail
