#pragma once

#include <QList>
#include <QString>

// A FIFO stands for a file that answers late or never (a network folder that stopped): opening it
// to read waits until a writer comes. These find the threads of a process held there, as the
// kernel tells (reading /proc changes nothing for the process), and send the writer.
namespace kotest {

// The ids of the process's threads that wait to open a FIFO.
QList<qint64> fifo_openers(qint64 pid);

// A writer opens the FIFO and leaves at once: the reader waiting to open it gets its end of
// file. False when no reader waits.
bool answer_fifo(const QString &path);

} // namespace kotest
