import { Placeholder } from '../placeholder';

export function TodayPage({ param }: { param: string }) {
  void param;
  return <Placeholder title="داشبورد امروز" />;
}
