#include "offline_page.h"

namespace korvi {

const char *const kOfflinePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
    "html,body{height:100%}"
    "body{margin:0;display:grid;place-items:center;background:#1c1c1e;color:#f2f2f7;"
    "font:13px -apple-system,system-ui,\"PingFang SC\",sans-serif;text-align:center;padding:20px;"
    "box-sizing:border-box}"
    ".t{display:block;font-size:14px;font-weight:bold;margin-bottom:6px}"
    ".h{color:#98989f;line-height:1.5}"
    "</style></head><body><div>"
    "<b class=\"t\">连接不到工时服务</b>"
    "<div class=\"h\">korvi 可能正在重启。稍后从侧栏重新打开即可。</div>"
    "</div></body></html>";

} // namespace korvi
