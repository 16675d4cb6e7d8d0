#include "acc/talvik/accerror.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testhex.h"

namespace morvi {
namespace {

// The code page 936 bytes of every text, written out from the table (comments in UTF-8).
struct TextCase {
    std::int32_t code;
    const char* gbk_hex;
};

const TextCase kTable[] = {
    {0, "b3c9b9a6"},                                                        // 成功
    {1, "cdf8c2e7b4edcef3"},                                                // 网络错误
    {2, "bbf9b4a1c4a3bfe9bbf2d5dfb9e6d4f2b3f5cabcbbafcaa7b0dc"},            // 基础模块或者规则初始化失败
    {3, "c1acbdd3c1d0b1edb7fecef1c6f7caa7b0dc"},                            // 连接列表服务器失败
    {4, "b2e9d1afbddab5e3b7fecef1c6f7caa7b0dc3a7b307d"},                    // 查询节点服务器失败:{0}
    {5, "c7ebc8b7c8cfc4fab5c4cfb5cdb3bfaac6f4c1cb424645b7fecef1"},          // 请确认您的系统开启了BFE服务
    {6, "b4f2bfaac7fdb6afcaa7b0dc"},                                        // 打开驱动失败
    {7, "c1acbdd3b4fac0edb7fecef1caa7b0dc"},                                // 连接代理服务失败
    {8, "b3f5cabcbbafb9fdc2cbc6f7caa7b0dc"},                                // 初始化过滤器失败
    {9, "bcd3cbd9c6f7d2d1beadcda3d6b9bbf2d5dfd5fdd4dacda3d6b9d6d0"},        // 加速器已经停止或者正在停止中
    {10, "bcd3cbd9c6f7d2d1beadc6f4b6afbbf2d5dfd5fdd4dac6f4b6afd6d0"},       // 加速器已经启动或者正在启动中
    {11, "d3cecfb7d2d1d4dad4cbd0d02cc7ebb9d8b1d5d3cecfb7d6d8cad4"},         // 游戏已在运行,请关闭游戏重试
    {12, "544350bcd3cbd9b2bbb3c9b9a62cc7ebc1aacfb5bcbccaf5c8cbd4b1"},       // TCP加速不成功,请联系技术人员
    {13, "c3bbd3d0bcd3cbd9b3c9b9a6cedeb7a8bbf1c8a1cfe0b9d8d0c5cfa2"},       // 没有加速成功无法获取相关信息
    {14, "bcd3d4d8cdf8c2e7b9fdc2cbc4a3bfe9caa7b0dc"},                       // 加载网络过滤模块失败
    {15, "d0e8d2aac7d0bbbbbcd3cbd9c4a3cabd"},                               // 需要切换加速模式
    {16, "bcd3d4d84c5350c4a3bfe9caa7b0dc"},                                 // 加载LSP模块失败
    {17, "bddab5e3b7fecef1c6f7c8cfd6a4caa7b0dc"},                           // 节点服务器认证失败
    {18, "d3a6d3c3b3ccd0f2b5f7d3c3b2cecafdb4edcef3"},                       // 应用程序调用参数错误
    {19, "d4c6b6cbcda8d1b6caa7b0dc"},                                       // 云端通讯失败
    {20, "b5f7d3c3b7bdceb4beadcadac8a8"},                                   // 调用方未经授权
    {21, "c6f4b6af4c5350bcd3cbd9caa7b0dc"},                                 // 启动LSP加速失败
    {22, "bcd3cbd9d3c3bba7b1bbccdf"},                                       // 加速用户被踢
    {23, "bcd3cbd9b9e6d4f2d2ecb3a3"},                                       // 加速规则异常
    {24, "d3c3bba7cda8b5c0b7a2c9fab1e4bbaf"},                               // 用户通道发生变化
    {25, "bcd3cbd9c6f7d7b4ccacd2ecb3a3a3acc7ebd6d8d0c2c6f4b6afbcd3cbd9c6f7"}, // 加速器状态异常，请重新启动加速器
    {26, "c6f4b6af574650bcd3cbd9caa7b0dc"},                                 // 启动WFP加速失败
    {27, "bcd3d4d8574650c4a3bfe9caa7b0dc"},                                 // 加载WFP模块失败
    {28, "b3f5cabcbbaf77696ebcd3cbd9caa7b0dc"},                             // 初始化win加速失败
    {29, "bdf8b3cccdcbb3f6"},                                               // 进程退出
    {30, "d3ebbcd3cbd9c4a3bfe9cda8d0c5b3f5cabcbbafcaa7b0dc"},               // 与加速模块通信初始化失败
    {31, "bcd3cbd9c6f7cec4bcfec8b1caa7"},                                   // 加速器文件缺失
    {32, "bddab5e3b7fecef1c1acbdd3caa7b0dc"},                               // 节点服务连接失败
    {1000, "bddab5e3b2bbbfc9d3c3"},                                         // 节点不可用
    {1001, "b4efb5bdb7fecef1c6f7d7eeb4f3c1b4bdd3"},                         // 达到服务器最大链接
    {1002, "d3c3bba7d4dac6e4cbfbbddab5e3b5c7c2bc"},                         // 用户在其他节点登录
    {1003, "bcd3cbd9d3cecfb7bbf2d5dfc4a3cabdd2ecb3a3"},                     // 加速游戏或者模式异常
    {1004, "bcd3cbd9cab1b3a4b2bbd7e3"},                                     // 加速时长不足
};

const char kCentreUnknownHex[] = "d6d0d0c4ceb4d6aab4edcef3";  // 中心未知错误
const char kUnknownHex[] = "ceb4d6aab4edcef3";                // 未知错误

std::string HexOf(std::int32_t code) {
    const char* text = AccErrorText(code);
    return testhex::ToHex(text, std::strlen(text));
}

TEST(AccErrorText, EveryTableTextByteForByte) {
    for (const auto& c : kTable) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(HexOf(c.code), c.gbk_hex);
    }
}

TEST(AccErrorText, CodesOutsideTheTable) {
    const std::int32_t centre[] = {1005, 1500, 2000, INT32_MAX};
    const std::int32_t general[] = {-1, INT32_MIN, 33, 500, 999};
    for (std::int32_t code : centre) {
        SCOPED_TRACE(code);
        EXPECT_EQ(HexOf(code), kCentreUnknownHex);
    }
    for (std::int32_t code : general) {
        SCOPED_TRACE(code);
        EXPECT_EQ(HexOf(code), kUnknownHex);
    }
}

TEST(AccErrorText, TextsAreStatic) {
    EXPECT_EQ(AccErrorText(18), AccErrorText(18));
    EXPECT_EQ(AccErrorText(-7), AccErrorText(40));
}

}  // namespace
}  // namespace morvi
