// SPDX-License-Identifier: MIT
// The program's functions that the tests, the fuzzers and the benchmark call. main.cpp
// includes this header, so a definition that drifts from its declaration here fails to
// build.
#ifndef UHF_READER_DEMO_H
#define UHF_READER_DEMO_H

#include <QByteArray>
#include <QList>

#include <string>

std::string halfbytetostr(unsigned char n);
std::string BytetoStr(unsigned char b);
std::string HexToStr(char* bytes, unsigned char length);
void DivideEPCs(int count, unsigned char* buffer, QList<QByteArray>& epcs);
QByteArray GetFirstEPC(QList<QByteArray> epcs);
void SplitEPCs(int count, unsigned char* buffer, QList<QByteArray>& epcs);
void ListEPCs(const QList<QByteArray>& epcs, int count);

// The program's entry, main, under the name it has in the library build of main.cpp
// (UHF_READER_DEMO_LIBRARY), where the caller supplies its own main.
int uhf_reader_demo_main();

#endif
