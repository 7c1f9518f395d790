// The method ids and attribute ids of the host's output objects: the module sends them with
// host_obj_call, and the host's output system (zol/output*.cpp) dispatches on them. Each id
// has its one home here. The value types of an attribute (kAttrInt, kAttrHandle, ...) are
// with ObjAttr in host/zol_abi.h, which includes this header.
//
// Receivers: O the procedure's output object, M the output manager, T a data table, X a matrix
// object (made by method 147 with kind "matrix").
#pragma once

#include <cstdint>

// ---- methods ----
inline constexpr uint32_t kObjCreate = 147;        // M, O: create an object (manager, data, matrix, text block)
inline constexpr uint32_t kObjColumnsEnd = 298;    // T: end of the column definitions
inline constexpr uint32_t kObjRowsEnd = 299;       // T: end of rows (kAttrKeepOpen = 1 keeps the table open)
inline constexpr uint32_t kObjGroup = 300;         // O: open an output group
inline constexpr uint32_t kObjRow = 329;           // T: add a row from the cell buffers as they are now
inline constexpr uint32_t kObjColumn = 338;        // T: define one column
inline constexpr uint32_t kObjNote = 358;          // O: a note
inline constexpr uint32_t kObjMatrixTable = 388;   // O, X: a labelled-matrix table
inline constexpr uint32_t kObjBind = 422;          // O: bind a table to its template
inline constexpr uint32_t kObjOutput = 428;        // O: output the table of a binding
inline constexpr uint32_t kObjOutputState = 431;   // O: switch an output state (kAttrDataPass)
inline constexpr uint32_t kObjEndSection = 435;    // O: end of a heading or section
inline constexpr uint32_t kObjTitles = 439;        // O: set or clear title lines (element 0 is not filled)
inline constexpr uint32_t kObjStyle = 451;         // O: start (kAttrSlot text) or end a style region
inline constexpr uint32_t kObjMatrixFill = 462;    // X: fill a matrix object

// ---- attributes ----
inline constexpr uint16_t kAttrSlot = 0;             // unnamed: out slots, the table of 422, the style name of 451
inline constexpr uint16_t kAttrColumnKind = 103;     // 338: kCell* of the column
inline constexpr uint16_t kAttrShape = 105;          // 388, 462: the shape code ("sa", "ca", "fb", ...)
inline constexpr uint16_t kAttrCellRoutine = 112;    // 462: the routine that gives a cell (value type 14)
inline constexpr uint16_t kAttrName = 138;           // object, column, note or group name
inline constexpr uint16_t kAttrClass = 143;          // 147: the object's class ("vrn")
inline constexpr uint16_t kAttrCreated = 144;        // 147, 300: out slot that receives the object
inline constexpr uint16_t kAttrKind = 146;           // 147: "manager", "data", "matrix", "template", "title"
inline constexpr uint16_t kAttrTitleMode = 148;      // 147 of data tables, 439: -1
inline constexpr uint16_t kAttrCellContext = 226;    // 462: the context handed to the cell routine
inline constexpr uint16_t kAttrFormulaMark = 252;     // 358: 1 (value type 13) on a note that gives a formula
inline constexpr uint16_t kAttrHeading = 267;        // 388: the heading above the matrix
inline constexpr uint16_t kAttrDecimals = 270;       // 338: decimals of the column's format
inline constexpr uint16_t kAttrWidth = 272;          // 338: width of the column's format
inline constexpr uint16_t kAttrAlignment = 273;      // 147 text block, 358: alignment letter ('c')
inline constexpr uint16_t kAttrCellBuffer = 285;     // 338: the numeric cell buffer (value type 17)
inline constexpr uint16_t kAttrPropertyValue = 287;  // a template or column property's value (after 311)
inline constexpr uint16_t kAttrFieldWidth = 289;     // 338: width of a character cell
inline constexpr uint16_t kAttrLabel = 296;          // object, column or group label
inline constexpr uint16_t kAttrKeepOpen = 300;       // 299: 1 keeps the table open for another binding
inline constexpr uint16_t kAttrLabel2 = 310;         // 147, 388: the second label
inline constexpr uint16_t kAttrPropertyName = 311;   // a template or column property's name
inline constexpr uint16_t kAttrRowCount = 333;       // 147 of data tables: the rows to come
inline constexpr uint16_t kAttrTemplate = 339;       // 422, 388: template path; 338: template column
inline constexpr uint16_t kAttrFormat = 340;         // 338: the column's "w.d" format
inline constexpr uint16_t kAttrCharBuffer = 343;     // 338: the character cell buffer (with kAttrFieldWidth)
inline constexpr uint16_t kAttrAfterTable = 378;     // 428: text block or handle printed below the table
inline constexpr uint16_t kAttrCatalogue = 383;      // 147 of the manager: the message catalogue
inline constexpr uint16_t kAttrMatrixData = 389;     // 388, 462: the values (value type 11)
inline constexpr uint16_t kAttrMatrixRows = 390;
inline constexpr uint16_t kAttrMatrixCols = 391;
inline constexpr uint16_t kAttrMatrixLd = 392;       // leading dimension of a full matrix
inline constexpr uint16_t kAttrMatrixDecimals = 393; // decimals of the values (value type 3)
inline constexpr uint16_t kAttrClassFormatted = 397; // the class values are formatted
inline constexpr uint16_t kAttrColNames = 399;       // column names (fixed width) or class values (handles)
inline constexpr uint16_t kAttrColNameWidth = 400;
inline constexpr uint16_t kAttrColNameStride = 401;
inline constexpr uint16_t kAttrColHandles = 404;     // column names as text handles
inline constexpr uint16_t kAttrRowNames = 409;       // row names (fixed width) or class values (handles)
inline constexpr uint16_t kAttrRowNameWidth = 410;
inline constexpr uint16_t kAttrRowLabels = 414;      // row labels (fixed width)
inline constexpr uint16_t kAttrRowLabelWidth = 415;
inline constexpr uint16_t kAttrDataPass = 433;       // 431: 1 while the class-level pass reads all BY groups
inline constexpr uint16_t kAttrTitleLine = 440;      // 439: the title line set (1 to 10)
inline constexpr uint16_t kAttrClearTitlesFrom = 442;  // 439: the first title line cleared
inline constexpr uint16_t kAttrFillName = 471;       // 462: the name of the second fill ("P")
inline constexpr uint16_t kAttrClassHeadingName = 473;   // per-class matrix: the class variable's name
inline constexpr uint16_t kAttrClassHeadingValue = 474;  // per-class matrix: the class value
inline constexpr uint16_t kAttrBoundTable = 504;     // 422: the table, when it is not the second slot
inline constexpr uint16_t kAttrTextBody = 577;       // the text of a title line, note or text block
inline constexpr uint16_t kAttrRuleChar = 580;       // 358: the rule character of a line note
inline constexpr uint16_t kAttrNoteKind = 619;       // 358: the kind of a formula note
inline constexpr uint16_t kAttrRawVariable = 2224;   // 338: the variable descriptor of a raw-value column
inline constexpr uint16_t kAttrProcTitle = 2558;     // 439: 1 for the procedure title (value type 13)

// Attributes the module sends with fixed values whose meaning is the host output system's
// own; our host keeps none of them.
inline constexpr uint16_t kAttrHost102 = 102;  // matrix tables: 1
inline constexpr uint16_t kAttrHost278 = 278;  // matrix tables: 0, 7 or 8
inline constexpr uint16_t kAttrHost280 = 280;  // matrix tables and eigenvalue notes: 1
inline constexpr uint16_t kAttrHost336 = 336;  // covariance tables: 1
inline constexpr uint16_t kAttrHost366 = 366;  // matrix tables: 1
inline constexpr uint16_t kAttrHost371 = 371;  // notes: 1; text blocks: 0
inline constexpr uint16_t kAttrHost419 = 419;  // matrix tables: 1
