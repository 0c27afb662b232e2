import { afterEach, describe, expect, it } from 'vitest';
import {
  clock,
  configureFormat,
  date,
  dateTime,
  digits,
  duration,
  hours,
  longDate,
  money,
  number,
  percent,
  shortAmount,
  time,
} from '../src/lib/format';

// The tests run with TZ=Asia/Tehran (package.json).
const at = (y: number, m: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, m - 1, d, h, mi, s).getTime();

afterEach(() => configureFormat({ currency: 'تومان', persianDigits: true }));

describe('with Persian digits', () => {
  it.each([
    ['digits', () => digits('a1b2 -09'), 'a۱b۲ -۰۹'],
    ['number grouped', () => number(1234567), '۱,۲۳۴,۵۶۷'],
    ['number negative', () => number(-1500), '-۱,۵۰۰'],
    ['number half away from zero', () => number(2.5), '۳'],
    ['number negative half', () => number(-2.5), '-۳'],
    ['number absent', () => number(undefined), '۰'],
    ['number not a number', () => number('abc'), '۰'],
    ['number small', () => number(999), '۹۹۹'],
    ['money', () => money(12500), '۱۲,۵۰۰ تومان'],
    ['money without label', () => money(0, false), '۰'],
    ['clock', () => clock(3725), '۱:۰۲:۰۵'],
    ['clock negative', () => clock(-5), '۰:۰۰:۰۰'],
    ['clock hours unpadded', () => clock(36000), '۱۰:۰۰:۰۰'],
    ['clock short', () => clock(3725, false), '۱:۰۲'],
    ['duration hours and minutes', () => duration(90), '۱ ساعت و ۳۰ دقیقه'],
    ['duration whole hours', () => duration(120), '۲ ساعت'],
    ['duration minutes', () => duration(45), '۴۵ دقیقه'],
    ['duration zero', () => duration(0), '۰ دقیقه'],
    ['duration rounds', () => duration(59.6), '۱ ساعت'],
    ['hours one decimal', () => hours(5400), '۱.۵ ساعت'],
    ['hours whole from ten', () => hours(45360), '۱۳ ساعت'],
    ['hours zero', () => hours(0), '۰ ساعت'],
    ['hours grouped by thousands', () => hours(1_234.4 * 3600), '۱,۲۳۴ ساعت'],
    ['hours just under ten', () => hours(9.94 * 3600), '۹.۹ ساعت'],
    ['percent', () => percent(12.5), '۱۳٪'],
    ['short thousand', () => shortAmount(12500), '۱۲٫۵ هزار'],
    ['short whole thousand', () => shortAmount(1000), '۱ هزار'],
    ['short million', () => shortAmount(2500000), '۲٫۵ میلیون'],
    ['short billion', () => shortAmount(3e9), '۳ میلیارد'],
    ['short below thousand', () => shortAmount(950), '۹۵۰'],
    ['short negative', () => shortAmount(-12500), '-۱۲٫۵ هزار'],
    ['time', () => time(at(2025, 3, 21, 10, 5, 9)), '۱۰:۰۵'],
    ['time with seconds', () => time(at(2025, 3, 21, 10, 5, 9), true), '۱۰:۰۵:۰۹'],
    ['date', () => date(at(2025, 3, 21, 10)), '۱۴۰۴/۰۱/۰۱'],
    ['date absent', () => date(0), '—'],
    ['date-time', () => dateTime(at(2025, 3, 21, 10)), '۱۴۰۴/۰۱/۰۱ ۱۰:۰۰'],
    ['date-time absent', () => dateTime(undefined), '—'],
    ['long date', () => longDate(at(2025, 3, 21, 10)), 'جمعه ۱ فروردین ۱۴۰۴'],
  ])('%s', (_name, f, want) => {
    expect(f()).toBe(want);
  });
});

describe('with ASCII digits and another currency', () => {
  it.each([
    ['number', () => number(1234), '1,234'],
    ['money', () => money(-5000), '-5,000 ریال'],
    ['clock', () => clock(3725), '1:02:05'],
    ['date', () => date(at(2024, 3, 20, 12)), '1403/01/01'],
    ['short', () => shortAmount(12500), '12٫5 هزار'],
  ])('%s', (_name, f, want) => {
    configureFormat({ currency: 'ریال', persianDigits: false });
    expect(f()).toBe(want);
  });
});
