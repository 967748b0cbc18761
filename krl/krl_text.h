#ifndef KRL_KRL_TEXT_H_
#define KRL_KRL_TEXT_H_

#include <string>

// Text conversion between wide characters and the multibyte form every agent call takes (UTF-8).
// Characters that have no UTF-8 form (lone surrogates, values above U+10FFFF) become U+FFFD.
std::string wcsToMbs(const std::wstring& text);

// The inverse of wcsToMbs; a malformed sequence becomes U+FFFD.
std::wstring mbsToWcs(const std::string& text);

// A text (UTF-8) as it may reach a person's terminal: names, titles, configuration values and messages
// that come from agents, storages and containers' tenants. Printable characters, valid UTF-8 ones beyond
// ASCII included, stay as they are; a backslash becomes "\\", the controls BEL, BS, TAB, LF, VT, FF and CR
// become "\a", "\b", "\t", "\n", "\v", "\f" and "\r", every other control character (U+0000 to U+001F,
// U+007F to U+009F) and every byte that is not part of a valid UTF-8 character becomes a backslash and
// three octal digits per byte ("\033" for ESC). So no such text can drive the terminal or start a line.
std::string printableText(const std::string& text);

#endif  // KRL_KRL_TEXT_H_
