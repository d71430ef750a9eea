#pragma once

#include "AudioHostApi.h"
#include "QDirectSoundDevice.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

// The process-wide player: the output devices of the platform's audio host API, the one that is
// current and receives play requests, and the playback volume.
class QEffectPlayer : public QObject {
    Q_OBJECT

public:
    static QEffectPlayer *instance();

    QList<QSharedPointer<QDirectSoundDevice>> devices() const { return m_devices; }
    QSharedPointer<QDirectSoundDevice> current_device() const { return m_current; }
    float volume() const { return m_volume.load(); }
    void set_volume(float volume);
    // Makes the device at `index` current and stores its name as the chosen one.
    void switch_device(int index);
    // The same without storing: the stored choice could not be read.
    void use_device(int index);

    // The devices the player offers, in order, with the host's default output, when it heads the
    // list, named as the default.
    static QVector<ko::platform::AudioHostDevice> listed_devices(
        const QVector<ko::platform::AudioHostDevice> &host_devices, int default_output);

signals:
    void play(QString md5, QString file_path);
    // The first play that found no output device to play on; said once per run.
    void no_output_device();
    // The first time an output stream failed while playing (the sound server or the device went
    // away); said once per run.
    void output_failed();

public slots:
    void pause();
    void stop(bool b);
    void current_device_changed(int index);

private:
    QEffectPlayer();
    void enumerate_devices();
    void shut_down();
    // A play without a current device is over at once, and the user is told once why.
    void refuse_play(const QString &md5);
    // The output failed or does not answer; the user hears of it once per run.
    void tell_output_failed();

    QList<QSharedPointer<QDirectSoundDevice>> m_devices;
    QSharedPointer<QDirectSoundDevice> m_current;
    std::atomic<float> m_volume { 1.0f };
    // Counts device switches; every play request carries the count it was sent under.
    quint64 m_generation = 0;
    QMetaObject::Connection m_play_route;
    bool m_portaudio_ready = false;
    bool m_shut_down = false;
    bool m_told_no_device = false;
    bool m_told_output_failed = false;
};
