// The files a tab of the output window saves into.
//
// Rich text, for word processors: the header
//   {\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fmodern Courier New;}}
//   {\colortbl ;\red0\green0\blue0;\red0\green0\blue255;\red255\green0\blue0;}\f0\fs24
// (one line), then each line: when its kind differs from the line before, its run ("\cf1\b0 " output,
// "\cf2\b " warnings, "\cf3\b " errors), its text with "\", "{" and "}" escaped by a backslash, a tab
// as "\tab ", other units below 32 as "\'hh", units above 127 as "\uN?" (N the unit as a signed
// 16-bit number), and "\par" and LF for its line end; "}" at the end.
// Plain text: UTF-8, each line end LF.
//
// The name proposed for a tab's file: its caption with each ":" as "_", and ".rtf" or ".txt".
#pragma once

#include <QByteArray>
#include <QString>

#include "UNTOutputBuffer.h"

QByteArray OutputAsRichText(const TOutputBuffer& buffer);
QByteArray OutputAsPlainText(const TOutputBuffer& buffer);

enum class OutputFormat { RichText = 1, PlainText = 2 };
QString ProposedOutputFileName(const QString& caption, OutputFormat format);
