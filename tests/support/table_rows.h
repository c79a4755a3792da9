#pragma once

// Rows of table tests: each row is named after its expression and evaluated only when checked,
// so a row that raises is reported by name and does not hide the rows after it.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <initializer_list>

namespace fiscal::test {

template <class T>
struct Row {
    const char* name;
    std::function<T()> got;
    T want;
};

template <class T>
void CheckRows(std::initializer_list<Row<T>> rows)
{
    for (const Row<T>& row : rows) {
        try {
            EXPECT_EQ(row.got(), row.want) << row.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << row.name << " raised: " << e.what();
        }
    }
}

}  // namespace fiscal::test

#define FISCAL_ROW(expr, want) {#expr, [&] { return (expr); }, (want)}
