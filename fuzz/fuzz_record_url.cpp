// libFuzzer target: what --record names. Any text as a record's file name or PostgreSQL URL.
// Besides ASan and UBSan it checks that a password given in the URL is never in what messages
// show, and that a URL that parses names a database.
#include "production/RecordTarget.h"

#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <cstdlib>

namespace {

void finding(const char* what) {
    std::fprintf(stderr, "fuzz_record_url: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto r = parseRecordTarget(text);
    if (!r) {
        if (r.error().isEmpty())
            finding("a refusal that says nothing");
        return 0;
    }
    const RecordTarget& t = r.value();
    if (t.kind == RecordTarget::Kind::SQLite) {
        if (t.path != text || t.path.isEmpty())
            finding("a record file other than the one named");
        return 0;
    }
    if (t.database.isEmpty())
        finding("a PostgreSQL record without a database");
    // what messages show, read back as a URL, holds no password in either place
    const QUrl shown(t.shown, QUrl::TolerantMode);
    if (!t.password.isEmpty() &&
        (!shown.password().isEmpty() || QUrlQuery(shown).hasQueryItem(QStringLiteral("password"))))
        finding("a password in what messages show");
    return 0;
}
