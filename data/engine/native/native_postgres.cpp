// The native read of PostgreSQL: libpq's connection made step by step (a cancel seen within a
// slice), the driver's session set-up, the query's text rows in single-row mode, each value made
// into the text psqlODBC hands over and each column described as it describes it
// (native_postgres_values.h); but a date, a time or a timestamp a date field reads is kept as the
// server writes it (postgresDateTimeValue), whole where the driver gives stand-ins (infinity,
// years past 9999) or drops a time zone's offset.
#include "data/engine/native/libpq_api.h"
#include "data/engine/native/native_engines.h"
#include "data/engine/native/native_postgres_values.h"

#include "data/values/stored_forms.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ax1::native {

namespace {

// The owners of the library's handles, with the library they came from.
struct FinishConnection {
    const LibpqApi* pq = nullptr;
    void operator()(PGconn* c) const noexcept { pq->PQfinish(c); }
};
struct ClearResult {
    const LibpqApi* pq = nullptr;
    void operator()(PGresult* r) const noexcept { pq->PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

class PostgresReader final : public NativeReader {
public:
    PostgresReader(const PostgresSettings& s, std::string identity) : settings_(s) {
        setIdentity(std::move(identity));
    }

    ~PostgresReader() override {
        {
            // A late cancel or drop finds the connection gone.
            const std::lock_guard lock(stop_->mutex);
            stop_->cancel.reset();
            stop_->socket = -1;
        }
        result_.reset();
        conn_.reset();
    }

    bool connect() override {
        if (connected_) return true;
        if (stop_->cancelled) throw cancelledError();
        // A library that cannot be loaded (not installed, or without a function used here) sends
        // the read to the driver, as anything else the native read cannot reproduce does.
        pq_ = libpqApi();
        if (pq_ == nullptr) return false;
        conn_.get_deleter().pq = pq_;
        result_.get_deleter().pq = pq_;
        std::vector<const char*> keys, values;
        int timeoutSeconds = 0;
        for (const auto& [k, v] : settings_.libpq) {
            keys.push_back(k.c_str());
            values.push_back(v.c_str());
            if (k == "connect_timeout") timeoutSeconds = std::atoi(v.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // Made step by step, so that a cancel (or the end of the wait) is seen within a slice:
        // the wait for the server is bounded by connect_timeout as libpq's own wait would be.
        PGconn* conn = pq_->PQconnectStartParams(keys.data(), values.data(), 0);
        conn_.reset(conn);
        if (conn == nullptr || pq_->PQstatus(conn) == CONNECTION_BAD) return false;
        {
            // From here a drop breaks the connection, also while it is being made.
            const std::lock_guard lock(stop_->mutex);
            stop_->socket = pq_->PQsocket(conn);
        }
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 3600);
        PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
        while (polled != PGRES_POLLING_OK) {
            if (polled == PGRES_POLLING_FAILED) return false;
            if (stop_->cancelled) throw cancelledError();
            if (std::chrono::steady_clock::now() >= deadline) return false;
            {
                // libpq may have moved to another socket (the next address of the host).
                const std::lock_guard lock(stop_->mutex);
                stop_->socket = pq_->PQsocket(conn);
            }
            pollfd ready{pq_->PQsocket(conn),
                         static_cast<short>(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            const int n = ::poll(&ready, 1, 20);
            if (n < 0 && errno != EINTR) return false;
            if (n > 0) polled = pq_->PQconnectPoll(conn);
        }
        {
            // From here a cancel also stops a statement of the set-up.
            const std::lock_guard lock(stop_->mutex);
            stop_->pq = pq_;
            stop_->cancel.reset(pq_->PQgetCancel(conn),
                                [pq = pq_](PGcancel* c) noexcept { pq->PQfreeCancel(c); });
            stop_->socket = pq_->PQsocket(conn);
        }
        // The driver's session set-up: its own settings, the data source's (each statement on
        // its own, a failure ignored), UTF-8 texts, the program's bound on lock waits.
        if (!commandOk("SET DateStyle = 'ISO';SET extra_float_digits = 2")) return false;
        const std::string settings = settings_.connSettings;
        for (size_t at = 0; at < settings.size();) {
            const size_t end = std::min(settings.find(';', at), settings.size());
            if (end > at) (void)commandOk(settings.substr(at, end - at));
            at = end + 1;
        }
        if (std::strcmp(pq_->pg_encoding_to_char(pq_->PQclientEncoding(conn)), "UTF8") != 0 &&
            pq_->PQsetClientEncoding(conn, "UTF8") != 0)
            return false;
        (void)commandOk("SELECT set_config('lock_timeout', '10s', false) WHERE "
                        "current_setting('lock_timeout') = '0'");
        // Which database, server and search path this connection is on (open compares).
        const Result r(pq_->PQexec(conn, identityQuery(Engine::PostgreSQL)), ClearResult{pq_});
        if (!r || pq_->PQresultStatus(r.get()) != PGRES_TUPLES_OK || pq_->PQntuples(r.get()) != 1 ||
            pq_->PQgetisnull(r.get(), 0, 0))
            return false;
        answer_ = pq_->PQgetvalue(r.get(), 0, 0);
        if (stop_->cancelled) throw cancelledError();
        connected_ = true;
        return true;
    }

    bool open(const std::string& query) override {
        if (!connect()) return false;
        // Another database, server or search path than the driver's connection has: the rows
        // would not be those the save writes to.
        if (!identity_.empty() && answer_ != identity_) return false;
        if (stop_->cancelled) throw cancelledError();
        PGconn* conn = conn_.get();
        if (pq_->PQsendQuery(conn, query.c_str()) != 1) throw connectionError();
        (void)pq_->PQsetSingleRowMode(conn);
        if (!nextResult()) {
            if (pq_->PQstatus(conn) == CONNECTION_BAD) throw connectionError();
            return true; // a statement without rows: no column to read
        }
        const int n = pq_->PQnfields(result_.get());
        for (int i = 0; i < n; ++i) {
            auto column =
                describeColumn(settings_, pq_->PQfname(result_.get(), i),
                               pq_->PQftype(result_.get(), i), pq_->PQfmod(result_.get(), i));
            if (!column) return false;
            columns_.push_back(std::move(*column));
            oids_.push_back(pq_->PQftype(result_.get(), i));
        }
        return true;
    }

    bool readBlock(const std::vector<ReadColumn>& columns, RowStore& rows,
                   size_t maxRows) override {
        for (size_t n = 0; n < maxRows; ++n) {
            while (result_ && row_ == pq_->PQntuples(result_.get()))
                if (!nextResult()) return false;
            if (!result_) return false;
            RowCodec::Writer w(rows.codec(), scratch_);
            for (size_t i = 0; i < columns.size(); ++i)
                putColumn(w, i, columns[i]);
            rows.appendEncoded(scratch_);
            ++row_;
        }
        return true;
    }

    void cancel() noexcept override { cancelIn(stop_); }
    std::function<void()> canceller() const override {
        return [stop = stop_] { cancelIn(stop); };
    }
    std::function<bool()> dropper() const override {
        return [stop = stop_] {
            dropIn(*stop);
            return true;
        };
    }

private:
    // The next result of the query into result_: false at its end. Throws for a failed one.
    bool nextResult() {
        result_.reset(pq_->PQgetResult(conn_.get()));
        row_ = 0;
        if (!result_) return false;
        const ExecStatusType status = pq_->PQresultStatus(result_.get());
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) return true;
        if (status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
            result_.reset(); // a statement without rows: none to read
            return false;
        }
        throw resultError(result_.get());
    }

    bool commandOk(const std::string& sql) {
        const Result r(pq_->PQexec(conn_.get(), sql.c_str()), ClearResult{pq_});
        const ExecStatusType status = r ? pq_->PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

    void putColumn(RowCodec::Writer& w, size_t i, const ReadColumn& c) {
        const int col = static_cast<int>(c.index);
        if (pq_->PQgetisnull(result_.get(), row_, col)) return w.null(i);
        const char* value = pq_->PQgetvalue(result_.get(), row_, col);
        const auto len = static_cast<size_t>(pq_->PQgetlength(result_.get(), row_, col));
        if (c.kind == FieldKind::DateTime && isDateOrTimeType(oids_[c.index])) {
            const std::string_view server(value, len);
            if (const auto t = parseIsoDateTime(server)) return w.dateTime(i, *t);
            return w.value(i, postgresDateTimeValue(server));
        }
        const std::string_view text = valueText(settings_, oids_[c.index], value, len, text_);
        putValueFromText(w, i, c.kind, TextForms::PostgreSQL, text);
    }

    EDBEngineError resultError(const PGresult* r) const {
        const char* state = pq_->PQresultErrorField(r, PG_DIAG_SQLSTATE);
        std::string text = pq_->PQresultErrorMessage(r);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (pq_->PQstatus(conn_.get()) == CONNECTION_BAD) return connectionError();
        return libraryError(state != nullptr ? state : "HY000", 1, std::move(text));
    }

    static EDBEngineError cancelledError() {
        return libraryError("57014", 1, "ERROR:  canceling statement due to user request");
    }

    EDBEngineError connectionError() const {
        std::string text = pq_->PQerrorMessage(conn_.get());
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return libraryError("08S01", 1, std::move(text));
    }

    PostgresSettings settings_;
    bool connected_ = false;
    std::string answer_; // this connection's answer to the identity question
    // What a cancel or a drop reaches, shared with the functions that may outlive the reader.
    struct Stop {
        std::mutex mutex;
        const LibpqApi* pq = nullptr;     // once connected
        std::shared_ptr<PGcancel> cancel; // once connected
        int socket = -1;                  // while the connection lives
        std::atomic<bool> cancelled{false};
    };
    // libpq's cancel request connects to the server and waits for it to answer (it has no
    // bound): it goes on a thread of its own, which a server that does not answer keeps.
    static void cancelIn(const std::shared_ptr<Stop>& stop) noexcept {
        stop->cancelled = true;
        std::shared_ptr<PGcancel> request;
        const LibpqApi* pq = nullptr;
        {
            const std::lock_guard lock(stop->mutex);
            request = stop->cancel;
            pq = stop->pq;
        }
        if (!request) return;
        try {
            std::thread([request, pq] {
                char why[256];
                (void)pq->PQcancel(request.get(), why, sizeof why);
            }).detach();
        } catch (...) {
            // No thread to be had: the drop after the cancel's bound still ends the wait.
        }
    }
    // The connection broken where it stands: libpq's waits for the server end at once.
    static void dropIn(Stop& stop) noexcept {
        stop.cancelled = true;
        const std::lock_guard lock(stop.mutex);
        if (stop.socket >= 0) ::shutdown(stop.socket, SHUT_RDWR);
    }
    std::shared_ptr<Stop> stop_ = std::make_shared<Stop>();
    const LibpqApi* pq_ = nullptr; // from the connect on
    std::unique_ptr<PGconn, FinishConnection> conn_;
    Result result_;
    int row_ = 0;
    std::vector<unsigned> oids_;
    std::string scratch_, text_;
};

} // namespace

std::unique_ptr<NativeReader> postgresReader(const PostgresSettings& settings,
                                             std::string identity) {
    return std::make_unique<PostgresReader>(settings, std::move(identity));
}

} // namespace ax1::native
