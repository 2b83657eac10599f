/*
 * Runs the program with no window. start() runs the creation step before events are delivered; the
 * end comes through close() or the loop's aboutToQuit, and both reach program_.close(). The last
 * hook posts close() through the mailbox instead of calling it directly.
 */
#include "app/HeadlessHost.h"

#include <QCoreApplication>
#include <iostream>

#include "host/ProgramFolder.h"

namespace kelthar {

// mailbox_ is declared before program_ and so is built first: the last hook needs its poster while
// program_ is being constructed.
HeadlessHost::HeadlessHost(telephony::Component& component, passthrough::PortTables& ports,
                           telephony::TextBuffer& szRetorno, std::string aNumber, std::FILE* trace)
    : aNumber_(std::move(aNumber)),
      program_(component, ports, szRetorno, programFolder(), LogFeed::Options{false, false, kDefaultLogBound},
               trace,
               ProgramThread::Hooks{
                   [] {},
                   [](std::string message) { std::cerr << "kelthar: " << message << std::endl; },
                   [post = mailbox_.poster(), this] { post([this] { close(); }); }}) {
    // The loop can also end from elsewhere (quit() at a signal's close): the close steps still run, once.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { program_.close(); });
}

HeadlessHost::~HeadlessHost() {
    program_.stop();
}

void HeadlessHost::start() {
    program_.create(aNumber_);
    program_.startDelivery();
}

void HeadlessHost::close() {
    program_.close();
    QCoreApplication::quit();
}

}  // namespace kelthar
