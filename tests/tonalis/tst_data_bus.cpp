// The data bus: its signals, and a player record's address crossing from the watcher thread to
// the GUI thread whole, also above 4 GiB (run under ThreadSanitizer too).
#include "KoDataBus.h"

#include <QThread>
#include <QtTest>

#include <thread>

class RecordReceiver : public QObject {
    Q_OBJECT

public:
    QVector<TnAppInfo *> records;
    QVector<QThread *> threads;

public slots:
    void app_change_signal(TnAppInfo *app)
    {
        records.append(app);
        threads.append(QThread::currentThread());
    }
};

class TestDataBus : public QObject {
    Q_OBJECT

private slots:
    void signals_in_order();
    void record_address_crosses_threads();
};

void TestDataBus::signals_in_order()
{
    const QMetaObject *meta = KoDataBus::instance()->metaObject();
    QStringList signatures;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        if (meta->method(i).methodType() == QMetaMethod::Signal)
            signatures << QString::fromLatin1(meta->method(i).methodSignature());
    }
    QCOMPARE(signatures,
        QStringList({ "remove_http_receiver(KoCommandReceiver*)",
            "tonal_plugin_enable(bool,QString)", "app_change_signal(TnAppInfo*)" }));
    QCOMPARE(KoDataBus::instance(), KoDataBus::instance());
}

void TestDataBus::record_address_crosses_threads()
{
    KoDataBus *bus = KoDataBus::instance(); // first use on the GUI thread, as main does it
    RecordReceiver receiver;
    QVERIFY(QObject::connect(bus, SIGNAL(app_change_signal(TnAppInfo *)), &receiver,
        SLOT(app_change_signal(TnAppInfo *))));

    // Addresses that an int would cut: above 4 GiB, with the high bit of the low word set.
    // Never dereferenced: only the value travels.
    const QVector<quintptr> addresses { quintptr(0x00007F12345678F0ULL),
        quintptr(0x0000000180000010ULL), quintptr(0x00000000FFFFFFF8ULL) };
    // A standard thread: ThreadSanitizer sees its join (Qt's own is not instrumented).
    std::thread worker([&] {
        for (const quintptr address : addresses)
            emit bus->app_change_signal(reinterpret_cast<TnAppInfo *>(address));
    });
    worker.join();

    QTRY_COMPARE(receiver.records.size(), addresses.size());
    for (int i = 0; i < addresses.size(); ++i) {
        QCOMPARE(reinterpret_cast<quintptr>(receiver.records[i]), addresses[i]);
        QCOMPARE(receiver.threads[i], QThread::currentThread()); // queued to the GUI thread
    }
}

QTEST_GUILESS_MAIN(TestDataBus)
#include "tst_data_bus.moc"
