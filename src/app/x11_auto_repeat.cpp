#include "app/x11_auto_repeat.h"

#include <QGuiApplication>
#include <cstdlib>

#if defined(PETLEHOD_WITH_XCB_XKB)
#include <xcb/xcb.h>
// xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#endif

namespace petlehod {

bool EnableDetectableAutoRepeat() {
#if defined(PETLEHOD_WITH_XCB_XKB)
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  // For trying the fallback on a server that grants it.
  if (qEnvironmentVariableIsSet("PETLEHOD_NO_DETECTABLE_REPEAT")) return false;
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  // The per-client flags belong to XKB, which the connection must have said it uses (Qt has; asking again
  // does no harm and tells whether the server has it at all).
  xcb_xkb_use_extension_reply_t* use = xcb_xkb_use_extension_reply(
      connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
  const bool has_xkb = use != nullptr && use->supported;
  std::free(use);
  if (!has_xkb) return false;
  constexpr std::uint32_t kDetectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
      connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, kDetectable, kDetectable, 0, 0, 0),
      nullptr);
  const bool granted = flags != nullptr && (flags->supported & kDetectable) && (flags->value & kDetectable);
  std::free(flags);
  return granted;
#else
  return false;
#endif
}

}  // namespace petlehod
